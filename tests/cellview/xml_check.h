// A small XML well-formedness check for the timeline's output: one root,
// matched tags, quoted attributes without '<', only the predefined or
// numeric entities, valid UTF-8 and no characters XML forbids. It also
// lists the start tags in document order so tests can look at elements.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// One start tag as CheckXml records it, in the order the tags appear; a self-closing tag is
// recorded the same way.
struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;  // raw (entities not decoded)
  std::string text;  // character data directly inside, up to the first child
};

namespace xml_check_detail {

// Letters, '_', ':' and any byte at or above 0x80 may start a name, so a UTF-8 name passes byte by
// byte without its code points being checked; digits, '-' and '.' pass only after the first
// character.
inline bool NameChar(char c, bool first) {
  unsigned char u = static_cast<unsigned char>(c);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80) {
    return true;
  }
  return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

inline bool ValidText(std::string_view s, std::string& error) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, 0xC2 to 0xDF two, 0xE0 to 0xEF
    // three, 0xF0 and above four; 0x80 to 0xC1 gives 0 and fails. For example, C3 A9 gives n = 2,
    // and A9 & 0xC0 is 0x80, so it passes.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) {
      error = "invalid UTF-8 at byte " + std::to_string(i);
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        error = "invalid UTF-8 at byte " + std::to_string(i);
        return false;
      }
    }
    // Only single bytes below 0x20 are refused, apart from tab, newline and carriage return; 0x7F
    // passes.
    if (n == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      error = "control character at byte " + std::to_string(i);
      return false;
    }
    i += n;
  }
  return true;
}

// '&' only as &name; of the five, or &#N; / &#xH;
inline bool ValidEntities(std::string_view s, std::string& error) {
  // Each reference runs from its '&' to the next ';', or to the end of the string when there is
  // none. A numeric one passes when the first character outside its digits is that ';': "&#65;"
  // scans from index 2 and stops at index 4, which is size - 1. Without a ';' the search gives
  // npos, so the check fails.
  for (size_t i = s.find('&'); i != std::string_view::npos; i = s.find('&', i + 1)) {
    size_t end = s.find(';', i);
    std::string_view ref = end == std::string_view::npos ? s.substr(i) : s.substr(i, end - i + 1);
    bool ok =
        ref == "&amp;" || ref == "&lt;" || ref == "&gt;" || ref == "&quot;" || ref == "&apos;";
    if (!ok && ref.size() > 3 && ref[1] == '#') {
      ok = ref.find_first_not_of(ref[2] == 'x' ? "0123456789abcdefABCDEF" : "0123456789",
                                 ref[2] == 'x' ? 3 : 2) == ref.size() - 1;
    }
    if (!ok) {
      error = "bad entity reference " + std::string(ref.substr(0, 12));
      return false;
    }
  }
  return true;
}

}  // namespace xml_check_detail

// True when doc is well-formed; error says where it is not.
inline bool CheckXml(std::string_view doc, std::vector<XmlElement>& elements, std::string& error) {
  using namespace xml_check_detail;
  elements.clear();
  // The whole document is checked for encoding and control characters once, so the later steps
  // work on bytes already known to be valid.
  if (!ValidText(doc, error)) return false;
  std::vector<std::string> open;
  std::vector<size_t> openIndex;
  bool rootSeen = false;
  size_t i = 0;
  // A declaration is skipped only when the document starts exactly with "<?xml"; leading
  // whitespace or a BOM stops the skip.
  if (doc.substr(0, 5) == "<?xml") {
    i = doc.find("?>");
    if (i == std::string_view::npos) {
      error = "unterminated XML declaration";
      return false;
    }
    i += 2;
  }
  while (i < doc.size()) {
    size_t lt = doc.find('<', i);
    std::string_view text = doc.substr(i, (lt == std::string_view::npos ? doc.size() : lt) - i);
    // With nothing open, before the root or after it, only whitespace may appear.
    if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      error = "text outside the root element";
      return false;
    }
    if (text.find('>') != std::string_view::npos && text.find("]]>") != std::string_view::npos) {
      error = "']]>' in text";
      return false;
    }
    if (!ValidEntities(text, error)) return false;
    // Text goes to the innermost open element only while its text is still empty. An element that
    // starts with a child can therefore take the first non-empty run that follows the child.
    if (!openIndex.empty() && elements[openIndex.back()].text.empty()) {
      elements[openIndex.back()].text = std::string(text);
    }
    if (lt == std::string_view::npos) break;
    // A comment's content is skipped unchecked. Other "<!" or "<?" markup reaches the tag-name
    // check and fails there, because neither '!' nor '?' is a name character.
    if (doc.substr(lt, 4) == "<!--") {
      size_t end = doc.find("-->", lt + 4);
      if (end == std::string_view::npos) {
        error = "unterminated comment";
        return false;
      }
      i = end + 3;
      continue;
    }
    size_t gt = doc.find('>', lt);
    if (gt == std::string_view::npos) {
      error = "unterminated tag";
      return false;
    }
    std::string_view tag = doc.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    // Trailing spaces and newlines are trimmed from an end tag's name, which must equal the
    // innermost open name.
    if (!tag.empty() && tag[0] == '/') {
      std::string name(tag.substr(1));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\n')) name.pop_back();
      if (open.empty() || open.back() != name) {
        error = "end tag </" + name + "> does not match";
        return false;
      }
      open.pop_back();
      openIndex.pop_back();
      continue;
    }
    // A self-closing element is recorded but never pushed, so it needs no end tag.
    bool selfClosing = !tag.empty() && tag.back() == '/';
    if (selfClosing) tag.remove_suffix(1);
    size_t p = 0;
    if (tag.empty() || !NameChar(tag[0], true)) {
      error = "bad tag name";
      return false;
    }
    while (p < tag.size() && NameChar(tag[p], p == 0)) ++p;
    XmlElement element;
    element.name = std::string(tag.substr(0, p));
    // Any start tag seen while nothing is open, once the root has closed, is a second root.
    if (open.empty() && rootSeen) {
      error = "second root element";
      return false;
    }
    rootSeen = true;
    for (;;) {
      size_t q = tag.find_first_not_of(" \t\r\n", p);
      if (q == std::string_view::npos) break;
      // Each attribute needs whitespace before it, and its '=' and opening quote must follow the
      // name directly: `a="1"b="2"` fails at b.
      if (q == p) {
        error = "no space before attribute in <" + element.name + ">";
        return false;
      }
      p = q;
      size_t nameStart = p;
      if (!NameChar(tag[p], true)) {
        error = "bad attribute name in <" + element.name + ">";
        return false;
      }
      while (p < tag.size() && NameChar(tag[p], false)) ++p;
      std::string attr(tag.substr(nameStart, p - nameStart));
      if (p + 1 >= tag.size() || tag[p] != '=' || (tag[p + 1] != '"' && tag[p + 1] != '\'')) {
        error = "attribute " + attr + " without quoted value";
        return false;
      }
      char quote = tag[p + 1];
      size_t close = tag.find(quote, p + 2);
      if (close == std::string_view::npos) {
        error = "unterminated value of " + attr;
        return false;
      }
      std::string_view value = tag.substr(p + 2, close - p - 2);
      if (value.find('<') != std::string_view::npos) {
        error = "'<' in the value of " + attr;
        return false;
      }
      if (!ValidEntities(value, error)) return false;
      // A repeated attribute name is refused; the first value stays unreplaced.
      if (element.attributes.count(attr)) {
        error = "attribute " + attr + " repeated";
        return false;
      }
      element.attributes[attr] = std::string(value);
      p = close + 1;
    }
    // The stack keeps indexes rather than pointers because push_back may reallocate elements.
    elements.push_back(element);
    if (!selfClosing) {
      open.push_back(element.name);
      openIndex.push_back(elements.size() - 1);
    }
  }
  // Only the innermost unclosed element is named.
  if (!open.empty()) {
    error = "unclosed <" + open.back() + ">";
    return false;
  }
  if (!rootSeen) {
    error = "no root element";
    return false;
  }
  return true;
}

// The elements whose class attribute is CLS, in document order.
inline std::vector<const XmlElement*> XmlWithClass(const std::vector<XmlElement>& elements,
                                                   const std::string& cls) {
  // The pointers point into elements and stay valid only while that vector is unchanged. The value
  // must match exactly, as written, so class="a b" does not match "a".
  std::vector<const XmlElement*> found;
  for (const XmlElement& e : elements) {
    auto it = e.attributes.find("class");
    if (it != e.attributes.end() && it->second == cls) found.push_back(&e);
  }
  return found;
}
