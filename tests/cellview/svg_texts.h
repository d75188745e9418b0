// The texts of a timeline picture as boxes, measured by the picture's own
// fixed text metric (TimelineTextWidth), and the faults of their layout:
// two texts that overlap, a text that leaves the picture, a text without a
// font size of its own (which could not be measured where it stands).
#pragma once

#include <string>
#include <vector>

#include "tests/cellview/xml_check.h"
#include "timeline/timeline.h"

struct SvgTextBox {
  std::string text;  // raw, entities not decoded
  double left, top, right, bottom;
};

namespace svg_texts_detail {

inline double Number(const XmlElement& e, const char* name, double otherwise) {
  auto it = e.attributes.find(name);
  return it == e.attributes.end() ? otherwise : std::stod(it->second);
}

// The text as the metric counts it: an entity reference is one character.
inline std::string Decoded(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '&') {
      const size_t end = raw.find(';', i);
      if (end != std::string::npos) i = end;
      out += 'x';
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace svg_texts_detail

// Every <text> element's box; problems gets one line for a text that
// carries no font-size of its own.
inline std::vector<SvgTextBox> SvgTextBoxes(const std::vector<XmlElement>& elements,
                                            std::vector<std::string>& problems) {
  using namespace svg_texts_detail;
  std::vector<SvgTextBox> boxes;
  for (const XmlElement& e : elements) {
    if (e.name != "text") continue;
    if (!e.attributes.count("font-size")) {
      problems.push_back("no font-size of its own: " + e.text);
      continue;
    }
    const double size = Number(e, "font-size", 0);
    auto weight = e.attributes.find("font-weight");
    const bool bold = weight != e.attributes.end() && weight->second == "bold";
    const double width = TimelineTextWidth(Decoded(e.text), size, bold);
    auto anchor = e.attributes.find("text-anchor");
    const std::string how = anchor == e.attributes.end() ? "start" : anchor->second;
    double left = Number(e, "x", 0);
    if (how == "middle") left -= width / 2;
    if (how == "end") left -= width;
    const double y = Number(e, "y", 0);
    boxes.push_back({e.text, left, y - 0.8 * size, left + width, y + 0.2 * size});
  }
  return boxes;
}

// One line for every pair of texts that overlap and every text outside the
// picture (the root's width and height); none for a sound layout.
inline std::vector<std::string> SvgTextClashes(const std::vector<XmlElement>& elements) {
  std::vector<std::string> problems;
  if (elements.empty()) return {"no elements"};
  const std::vector<SvgTextBox> boxes = SvgTextBoxes(elements, problems);
  const double width = svg_texts_detail::Number(elements[0], "width", 0);
  const double height = svg_texts_detail::Number(elements[0], "height", 0);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const SvgTextBox& a = boxes[i];
    if (a.left < 0 || a.top < 0 || a.right > width || a.bottom > height) {
      problems.push_back("outside the picture: " + a.text);
    }
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const SvgTextBox& b = boxes[j];
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
        problems.push_back("overlap: \"" + a.text + "\" and \"" + b.text + "\"");
      }
    }
  }
  return problems;
}
