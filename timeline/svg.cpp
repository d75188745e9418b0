// The timeline as an SVG picture. Rows from the top: the time axis, the
// macros as bars, in a panel's trace the operator's presses, the seven
// switches as traces, then one chart of pallet and buffer fill (left out for
// a panel's trace, which knows no fill), and the legend. Ei outages shade the
// whole height; in a panel's trace a dashed line marks where a new run of
// the panel begins. Every text is placed by the fixed text metric
// (TimelineTextWidth) so that no two of them overlap: a label that has no
// room gives way to a shorter one, or to its tooltip and the legend.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "text/xml_escape.h"
#include "timeline/timeline.h"

namespace {

constexpr double kWidth = 1200;
constexpr double kLeft = 110;  // label column
constexpr double kRight = 24;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kAxisY = 56;
constexpr double kMacroY = 70;
constexpr double kMacroH = 34;
// A panel's trace has a row of the operator's presses under the macros.
constexpr double kPressY = 104;
constexpr double kPressRow = 42;
constexpr double kSwitchRow = 24;
constexpr double kFillH = 150;
double SwitchY(const Timeline& tl) {
  return tl.panelTrace ? kPressY + kPressRow + 6 : 128;
}
double FillY(const Timeline& tl) {
  return SwitchY(tl) + 7 * kSwitchRow + 26;
}
// Without the fill chart (a panel trace) the plot ends under the switches.
double PlotBottom(const Timeline& tl) {
  return tl.panelTrace ? SwitchY(tl) + 7 * kSwitchRow : FillY(tl) + kFillH;
}
constexpr double kLegendRow = 20;  // one line of the legend
constexpr double kGap = 4;         // the least room between two texts

const char* const kPalletColours[3] = {"#e04848", "#3dae50", "#3f6fd8"};
const char* const kBufferColour = "#8d6e63";
// A macro's bar in a light tint of what it served: the buffer, pallet 1 to
// 3 (the colours of the fill chart and the live view); grey when it placed
// nothing. A timeline without any fill (a trace of the panel's calls) does
// not know what a macro served: there each name has a colour of its own.
const char* const kServedColours[4] = {"#c9a99d", "#f4a6a6", "#a8dcb0", "#a9bff0"};
const char* const kServedNothing = "#cfd8dc";
const char* const kNameColours[] = {"#90caf9", "#a5d6a7", "#ffe082", "#ce93d8", "#80cbc4",
                                    "#ffab91", "#b0bec5", "#f48fb1", "#c5e1a5", "#9fa8da"};

// Formats with the C99 printf family; on Windows that is MinGW's own, which
// the build selects, and its format checks are the ones to apply.
#ifdef __MINGW_PRINTF_FORMAT
#define SVG_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define SVG_PRINTF_FORMAT printf
#endif
void Add(std::string& out, const char* fmt, ...) __attribute__((format(SVG_PRINTF_FORMAT, 2, 3)));
void Add(std::string& out, const char* fmt, ...) {
  char buffer[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  out += big;
}

size_t Characters(const std::string& utf8) {
  size_t characters = 0;
  for (unsigned char c : utf8) characters += (c & 0xC0) != 0x80;
  return characters;
}

// A text element with its size, and its anchor and weight where they are
// not the plain ones, of its own, so that a reader of the picture can
// measure every text where it stands. more: further attributes.
void Text(std::string& out, double x, double y, double size, const std::string& text,
          bool middle = false, const char* more = "") {
  Add(out, "<text x=\"%.2f\" y=\"%.1f\" font-size=\"%.0f\"%s%s>%s</text>\n", x, y, size,
      middle ? " text-anchor=\"middle\"" : "", more, XmlEscape(text).c_str());
}

// Labels along one row, left to right: each goes right of its mark, or
// left of it where the picture ends, as the first of its texts that has
// room after the label before it; none where none has. The mark's tooltip
// says the whole text either way.
struct LabelRow {
  double end = 0;  // where the last label placed ends
  // The text placed and its left end; empty when none fits.
  std::string Place(double mark, double size, const std::vector<std::string>& texts, double& left) {
    for (const std::string& t : texts) {
      const double w = TimelineTextWidth(t, size);
      for (double x : {mark + 3, mark - 3 - w}) {
        if (x >= end + kGap && x >= kLeft && x + w <= kWidth - kGap) {
          left = x;
          end = x + w;
          return t;
        }
      }
    }
    return std::string();
  }
};

struct Scale {
  double duration;
  double X(int64_t t) const { return kLeft + static_cast<double>(t) * kPlotWidth / duration; }
};

// Seconds as "12.5 s", "3:05" or "1:02:03" by the span shown.
std::string TimeLabel(int64_t ms, int64_t step) {
  char text[48];
  if (step < 1000) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  } else if (ms < 60000) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
  } else if (ms < 3600000) {
    long long s = ms / 1000;
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  } else {
    long long s = ms / 1000;
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  }
  return text;
}

int64_t NiceStep(double span, int ticks) {
  double raw = span / ticks;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  return std::max<int64_t>(1, static_cast<int64_t>(step));
}

// What the macro served, read from the fill while it ran: the pallet (1 to
// 3) that gained a part, else the buffer (0) if it gained one; -1 when
// neither did. The fill is in time order.
int Served(const Timeline& tl, const MacroBar& m) {
  auto first = std::lower_bound(tl.fill.begin(), tl.fill.end(), m.startMs,
                                [](const FillSample& f, int64_t t) { return f.t < t; });
  int served = -1;
  for (auto f = first; f != tl.fill.end() && f->t <= m.endMs; ++f) {
    FillSample before = f == tl.fill.begin() ? FillSample{0, 0, {0, 0, 0}} : *(f - 1);
    for (int p = 0; p < 3; ++p) {
      if (f->pallets[p] > before.pallets[p]) return p + 1;
    }
    if (f->buffer > before.buffer) served = 0;
  }
  return served;
}

constexpr size_t kNameColourCount = sizeof kNameColours / sizeof kNameColours[0];

// The macro names in the order they first ran: without a fill, the n-th of
// them has the n-th colour, so that the first ten names never share one.
std::vector<std::string> NamesInOrder(const Timeline& tl) {
  std::vector<std::string> names;
  for (const MacroBar& m : tl.macros) {
    if (std::find(names.begin(), names.end(), m.name) == names.end()) names.push_back(m.name);
  }
  return names;
}

const char* NameColour(const std::vector<std::string>& names, const std::string& name) {
  const size_t at =
      static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  return kNameColours[at % kNameColourCount];
}

const char* BarColour(const Timeline& tl, const std::vector<std::string>& names,
                      const MacroBar& m) {
  if (tl.fill.empty()) return NameColour(names, m.name);
  int served = Served(tl, m);
  return served >= 0 ? kServedColours[served] : kServedNothing;
}

// The name as far as it fits into width pixels, "…" marking a cut; empty
// when fewer than six characters would be left, which tell too little
// (names often share their first few: "leva_palet1", "leva_buffer").
// Cuts only between UTF-8 characters.
std::string FittedLabel(const std::string& name, double width) {
  double room = (width - 6) / TimelineTextWidth("x", 11);
  size_t characters = Characters(name);
  if (static_cast<double>(characters) <= room) return name;
  if (room < 7) return "";
  // Keep room - 1 characters and the ellipsis.
  size_t keep = static_cast<size_t>(room) - 1;
  size_t bytes = 0;
  for (size_t seen = 0; bytes < name.size(); ++bytes) {
    if ((static_cast<unsigned char>(name[bytes]) & 0xC0) != 0x80 && seen++ == keep) break;
  }
  return name.substr(0, bytes) + "\xE2\x80\xA6";
}

void Axis(std::string& out, const Timeline& tl, const Scale& sc, int64_t end) {
  int64_t step = NiceStep(sc.duration, 10);
  Add(out, "<g class=\"axis\" fill=\"#455a64\">\n");
  for (int64_t t = 0; t <= end; t += step) {
    double x = sc.X(t);
    Add(out, "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#e0e0e0\"/>\n", x,
        kAxisY + 4, x, PlotBottom(tl));
    // A label centred on its tick, kept inside the picture at its right end.
    const std::string label = TimeLabel(t, step);
    const double half = TimelineTextWidth(label, 11) / 2;
    Text(out, std::min(x, kWidth - kGap - half), kAxisY, 11, label, true);
  }
  Add(out, "</g>\n");
}

void Outages(std::string& out, const Timeline& tl, const Scale& sc) {
  for (const Interval& o : tl.eiOutages) {
    double x0 = sc.X(o.startMs);
    double w = std::max(1.0, sc.X(o.endMs) - x0);
    Add(out,
        "<rect class=\"ei-outage\" x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" "
        "fill=\"#ffcdd2\" fill-opacity=\"0.6\"><title>Ei not responding %s to %s</title></rect>\n",
        x0, kMacroY - 6, w, PlotBottom(tl) - kMacroY + 6,
        XmlEscape(TimeLabel(o.startMs, 1)).c_str(), XmlEscape(TimeLabel(o.endMs, 1)).c_str());
  }
}

// A macro's bar is "in trouble" (outlined red) when it did not end as done:
// in the event log stopped by a fault or a new load, in a panel's trace not
// seen to end before its run of the panel did.
bool Trouble(const MacroBar& m) {
  return m.ended && m.how != "done";
}

// Whether every macro's name fits its bar whole. A panel's trace colours
// the bars by name: where one does not fit, no name is cut, and the legend
// says the colours instead.
bool NamesFit(const Timeline& tl, const Scale& sc) {
  for (const MacroBar& m : tl.macros) {
    const double w = std::max(1.0, sc.X(m.endMs) - sc.X(m.startMs));
    if (FittedLabel(m.name, w) != m.name) return false;
  }
  return true;
}

void Macros(std::string& out, const Timeline& tl, const Scale& sc,
            const std::vector<std::string>& names) {
  Text(out, 10, kMacroY + kMacroH / 2 + 4, 12, "macros", false, " font-weight=\"bold\"");
  Add(out, "<g class=\"macros\">\n");
  const char* running =
      tl.panelTrace ? "running when the trace ended" : "running at the end of the log";
  for (size_t i = 0; i < tl.macros.size(); ++i) {
    const MacroBar& m = tl.macros[i];
    double x = sc.X(m.startMs);
    double w = std::max(1.0, sc.X(m.endMs) - x);
    std::string name = XmlEscape(m.name);
    std::string how = XmlEscape(m.ended ? m.how : std::string(running));
    bool trouble = Trouble(m);
    Add(out,
        "<rect class=\"macro\" data-index=\"%zu\" data-macro=\"%s\" x=\"%.2f\" y=\"%.1f\" "
        "width=\"%.2f\" height=\"%.1f\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%s\">"
        "<title>%s: %s to %s, %s</title></rect>\n",
        i, name.c_str(), x, kMacroY, w, kMacroH, BarColour(tl, names, m),
        trouble ? "#c62828" : "#607d8b", trouble ? "2" : "0.5", name.c_str(),
        XmlEscape(TimeLabel(m.startMs, 1)).c_str(), XmlEscape(TimeLabel(m.endMs, 1)).c_str(),
        how.c_str());
    // A label inside its bar: in the event log shortened with an ellipsis
    // where it does not fit; in a panel's trace whole or not at all.
    std::string label = FittedLabel(m.name, w);
    if (tl.panelTrace && label != m.name) label.clear();
    if (!label.empty()) {
      Text(out, x + w / 2, kMacroY + kMacroH / 2 + 4, 11, label, true, " fill=\"#263238\"");
    }
  }
  Add(out, "</g>\n");
  for (const Marker& m : tl.markers) {
    if (m.event != "fault" && m.event != "syntax_error" && m.event != "box") continue;
    double x = sc.X(m.t);
    Add(out,
        "<path class=\"%s\" d=\"M %.2f %.1f l -5 -9 h 10 z\" fill=\"%s\"><title>%s</title>"
        "</path>\n",
        m.event == "syntax_error" ? "syntax-error" : m.event.c_str(), x, kMacroY - 1,
        m.event == "syntax_error" ? "#ef6c00" : "#c62828", XmlEscape(m.text).c_str());
  }
}

// The operator's presses in a panel's trace: a mark each, named by its
// button on the first of two lines with room ("Load configuration", else
// "Load"), the whole text in its tooltip.
void Presses(std::string& out, const Timeline& tl, const Scale& sc) {
  Text(out, 10, kPressY + 18, 11, "presses");
  Add(out, "<g class=\"presses\">\n");
  LabelRow rows[2];
  const std::string suffix = " pressed";
  for (const Marker& m : tl.markers) {
    if (m.event != "press") continue;
    const double x = sc.X(m.t);
    Add(out,
        "<circle class=\"press\" cx=\"%.2f\" cy=\"%.1f\" r=\"4\" fill=\"#1565c0\">"
        "<title>%s</title></circle>\n",
        x, kPressY + 14, XmlEscape(m.text).c_str());
    std::string button = m.text;
    if (button.size() > suffix.size() &&
        button.compare(button.size() - suffix.size(), suffix.size(), suffix) == 0) {
      button.resize(button.size() - suffix.size());
    }
    const std::string word = button.substr(0, button.find(' '));
    for (int line = 0; line < 2; ++line) {
      double left = 0;
      const std::string label = rows[line].Place(x, 10, {button, word}, left);
      if (label.empty()) continue;
      Text(out, left, kPressY + 29 + 12 * line, 10, label, false, " fill=\"#0d47a1\"");
      break;
    }
  }
  Add(out, "</g>\n");
}

// Where a run of the panel begins (after the first): a line across the
// picture and its name where there is room ("run 3 (process 812)", else
// "run 3", else "3"), the whole name in its tooltip; the time between two
// runs is left out of the axis.
void RunBoundaries(std::string& out, const Timeline& tl, const Scale& sc) {
  LabelRow row;
  for (const Marker& m : tl.markers) {
    if (m.event != "run") continue;
    double x = sc.X(m.t);
    Add(out,
        "<g class=\"run\"><line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" "
        "stroke=\"#263238\" stroke-width=\"1.5\" stroke-dasharray=\"2 2\">"
        "<title>%s</title></line>\n",
        x, kAxisY - 22, x, PlotBottom(tl), XmlEscape(m.text).c_str());
    const std::string run = m.text.substr(0, m.text.find(" ("));
    const std::string number = run.substr(run.find(' ') + 1);
    double left = 0;
    const std::string label = row.Place(x, 11, {m.text, run, number}, left);
    if (!label.empty()) Text(out, left, kAxisY - 14, 11, label, false, " fill=\"#263238\"");
    Add(out, "</g>\n");
  }
}

// The legend: entries one after another, each a sign and its text, on as
// many lines as they need.
enum class Sign { kLine, kDashedLine, kSwatch, kOutlined, kTriangle, kCircle, kRunLine };
struct LegendEntry {
  Sign sign;
  std::string colour;
  std::string text;
};
constexpr double kSignWidth = 24;

double EntryWidth(const LegendEntry& e) {
  return kSignWidth + 6 + TimelineTextWidth(e.text, 11);
}

// The lines the entries take from kLeft to the picture's right edge.
int LegendLines(const std::vector<LegendEntry>& entries) {
  int lines = entries.empty() ? 0 : 1;
  double lx = kLeft;
  for (const LegendEntry& e : entries) {
    if (lx > kLeft && lx + EntryWidth(e) > kWidth - kRight) {
      ++lines;
      lx = kLeft;
    }
    lx += EntryWidth(e) + 18;
  }
  return lines;
}

void Legend(std::string& out, const std::vector<LegendEntry>& entries, double top) {
  Add(out, "<g class=\"legend\">\n");
  double lx = kLeft;
  double ly = top;
  for (const LegendEntry& e : entries) {
    if (lx > kLeft && lx + EntryWidth(e) > kWidth - kRight) {
      lx = kLeft;
      ly += kLegendRow;
    }
    const char* c = e.colour.c_str();
    switch (e.sign) {
      case Sign::kLine:
      case Sign::kDashedLine:
        Add(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
            "stroke-width=\"3\"%s/>\n",
            lx, ly - 4, lx + kSignWidth, ly - 4, c,
            e.sign == Sign::kDashedLine ? " stroke-dasharray=\"6 3\"" : "");
        break;
      case Sign::kSwatch:
        Add(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"24\" height=\"12\" fill=\"%s\"/>\n", lx,
            ly - 10, c);
        break;
      case Sign::kOutlined:
        Add(out,
            "<rect x=\"%.1f\" y=\"%.1f\" width=\"24\" height=\"12\" fill=\"#eceff1\" "
            "stroke=\"%s\" stroke-width=\"2\"/>\n",
            lx, ly - 10, c);
        break;
      case Sign::kTriangle:
        Add(out, "<path d=\"M %.1f %.1f l -5 -9 h 10 z\" fill=\"%s\"/>\n", lx + 12, ly, c);
        break;
      case Sign::kCircle:
        Add(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>\n", lx + 12, ly - 4, c);
        break;
      case Sign::kRunLine:
        Add(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
            "stroke-width=\"1.5\" stroke-dasharray=\"2 2\"/>\n",
            lx + 12, ly - 12, lx + 12, ly + 2, c);
        break;
    }
    Text(out, lx + kSignWidth + 6, ly, 11, e.text);
    lx += EntryWidth(e) + 18;
  }
  Add(out, "</g>\n");
}

bool HasMarker(const Timeline& tl, const char* event) {
  return std::any_of(tl.markers.begin(), tl.markers.end(),
                     [event](const Marker& m) { return m.event == event; });
}

std::vector<LegendEntry> LegendEntries(const Timeline& tl, const Scale& sc,
                                       const std::vector<std::string>& names) {
  std::vector<LegendEntry> entries;
  if (!tl.panelTrace) {
    const char* series[4] = {"buffer", "pallet 1", "pallet 2", "pallet 3"};
    for (int i = 0; i < 4; ++i) {
      entries.push_back({i == 0 ? Sign::kDashedLine : Sign::kLine,
                         i == 0 ? kBufferColour : kPalletColours[i - 1], series[i]});
    }
    // The bars' tints: what each macro served.
    const char* served[4] = {"macro served the buffer", "macro served pallet 1",
                             "macro served pallet 2", "macro served pallet 3"};
    for (int i = 0; i < 4; ++i) entries.push_back({Sign::kSwatch, kServedColours[i], served[i]});
    entries.push_back({Sign::kSwatch, kServedNothing, "macro placed nothing"});
  }
  entries.push_back({Sign::kSwatch, "#ffcdd2", "Ei not responding"});
  if (tl.panelTrace) {
    entries.push_back({Sign::kTriangle, "#c62828", "box shown"});
    entries.push_back({Sign::kOutlined, "#c62828", "macro not seen to end"});
    entries.push_back({Sign::kCircle, "#1565c0", "the operator's press"});
  } else {
    entries.push_back({Sign::kTriangle, "#c62828", "fault"});
    entries.push_back({Sign::kOutlined, "#c62828", "macro stopped before its end"});
  }
  if (HasMarker(tl, "syntax_error")) {
    entries.push_back({Sign::kTriangle, "#ef6c00", "syntax error"});
  }
  if (tl.panelTrace) {
    entries.push_back(
        {Sign::kRunLine, "#263238", "a new run of the panel (the time between runs left out)"});
    // The macros' colours, where a name did not fit its bar.
    if (!NamesFit(tl, sc)) {
      for (const std::string& name : names) {
        entries.push_back({Sign::kSwatch, NameColour(names, name), name});
      }
    }
  }
  return entries;
}

void Switches(std::string& out, const Timeline& tl, const Scale& sc, int64_t end) {
  Add(out, "<g class=\"switches\">\n");
  double firstX = tl.switches.empty() ? sc.X(end) : sc.X(tl.switches.front().t);
  for (int n = 0; n < 7; ++n) {
    double top = SwitchY(tl) + n * kSwitchRow;
    double high = top + 4, low = top + kSwitchRow - 6;
    char name[16];
    std::snprintf(name, sizeof name, "switch %d", n + 1);
    Text(out, 10, low, 11, name);
    // Unknown until the first reading recorded.
    if (firstX > kLeft) {
      Add(out,
          "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#b0bec5\" "
          "stroke-dasharray=\"3 3\"/>\n",
          kLeft, low, firstX, low);
    }
    if (tl.switches.empty()) continue;
    std::string d;
    int value = (tl.switches.front().word >> n) & 1;
    Add(d, "M %.2f %.1f", firstX, value ? high : low);
    for (const SwitchChange& c : tl.switches) {
      int v = (c.word >> n) & 1;
      if (v == value) continue;
      double x = sc.X(c.t);
      Add(d, " H %.2f V %.1f", x, v ? high : low);
      value = v;
    }
    Add(d, " H %.2f", sc.X(end));
    Add(out,
        "<path class=\"switch\" data-switch=\"%d\" d=\"%s\" fill=\"none\" stroke=\"#37474f\" "
        "stroke-width=\"1.5\"><title>switch %d as %s</title></path>\n",
        n + 1, d.c_str(), n + 1,
        tl.panelTrace ? "the panel read it" : "the cell's scans of the Ei logged it");
  }
  Add(out, "</g>\n");
}

void Fill(std::string& out, const Timeline& tl, const Scale& sc, int64_t end) {
  const double fillY = FillY(tl);
  int32_t top = std::max(1, tl.maxFill);
  auto y = [top, fillY](int32_t v) { return fillY + kFillH - kFillH * v / top; };
  // Series at the same level are drawn a little apart so that none hides
  // another.
  auto ys = [&y](int32_t v, int series) { return y(v) - (series - 1.5) * 2.5; };
  Text(out, 10, fillY + 14, 12, "fill", false, " font-weight=\"bold\"");
  Add(out,
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"#b0bec5\"/>\n",
      kLeft, fillY, kPlotWidth, kFillH);
  int32_t gridStep = static_cast<int32_t>(NiceStep(top, 5));
  for (int32_t v = 0; v <= top; v += gridStep) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", v);
    const std::string text = number;
    Text(out, kLeft - 6 - TimelineTextWidth(text, 10), y(v) + 3, 10, text);
  }
  // series 0 = buffer, 1..3 = pallets
  for (int series = 0; series < 4; ++series) {
    auto value = [series](const FillSample& f) {
      return series == 0 ? f.buffer : f.pallets[series - 1];
    };
    std::string d;
    int32_t v = 0;
    Add(d, "M %.2f %.2f", kLeft, ys(0, series));
    for (const FillSample& f : tl.fill) {
      int32_t nv = value(f);
      if (nv == v) continue;
      Add(d, " H %.2f V %.2f", sc.X(f.t), ys(nv, series));
      v = nv;
    }
    Add(d, " H %.2f", sc.X(end));
    const char* colour = series == 0 ? kBufferColour : kPalletColours[series - 1];
    Add(out,
        "<path class=\"fill\" data-series=\"%s\" d=\"%s\" fill=\"none\" stroke=\"%s\" "
        "stroke-width=\"%s\"%s/>\n",
        series == 0 ? "buffer" : (series == 1 ? "pallet1" : (series == 2 ? "pallet2" : "pallet3")),
        d.c_str(), colour, series == 0 ? "2" : "1.5",
        series == 0 ? " stroke-dasharray=\"6 3\"" : "");
  }
}

}  // namespace

double TimelineTextWidth(const std::string& utf8, double size, bool bold) {
  // 6.2 px a character at 11 px, a tenth more in bold.
  return static_cast<double>(Characters(utf8)) * size * (6.2 / 11) * (bold ? 1.1 : 1.0);
}

std::string TimelineSvg(const Timeline& tl) {
  int64_t end = tl.endMs;
  for (const MacroBar& m : tl.macros) end = std::max(end, m.endMs);
  Scale sc{static_cast<double>(std::max<int64_t>(end, 1))};
  const std::vector<std::string> names = NamesInOrder(tl);
  const std::vector<LegendEntry> legend = LegendEntries(tl, sc, names);
  const double legendTop = PlotBottom(tl) + 36;
  const double height = legendTop + kLegendRow * (LegendLines(legend) - 1) + 18;

  std::string out;
  Add(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  Add(out,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, sans-serif\">\n",
      kWidth, height, kWidth, height);
  Add(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
  size_t done = 0;
  for (const MacroBar& m : tl.macros) done += m.ended && m.how == "done" ? 1 : 0;
  char title[256];
  if (tl.panelTrace) {
    std::snprintf(
        title, sizeof title,
        "Panel trace: %d run(s), %zu macros (%zu done), %s recorded, %zu box(es)", tl.runs,
        tl.macros.size(), done, TimeLabel(end, 1000).c_str(),
        static_cast<size_t>(std::count_if(tl.markers.begin(), tl.markers.end(),
                                          [](const Marker& m) { return m.event == "box"; })));
  } else {
    // The configuration by its file's name, where that is short enough for
    // the title's line; the whole path is the title's tooltip.
    const size_t slash = tl.configFile.find_last_of("/\\");
    const std::string of = tl.configFile.empty() ? std::string()
                                                 : " of " + (slash == std::string::npos
                                                                 ? tl.configFile
                                                                 : tl.configFile.substr(slash + 1));
    std::snprintf(
        title, sizeof title,
        "Cell run%s: %zu macros (%zu done), %s simulated, %zu fault(s), %d bad line(s) skipped",
        of.size() <= 44 ? of.c_str() : "", tl.macros.size(), done, TimeLabel(end, 1000).c_str(),
        static_cast<size_t>(std::count_if(tl.markers.begin(), tl.markers.end(),
                                          [](const Marker& m) { return m.event == "fault"; })),
        tl.badLines);
  }
  const std::string tip =
      tl.configFile.empty() ? std::string() : "<title>" + XmlEscape(tl.configFile) + "</title>";
  Add(out, "<text x=\"10\" y=\"24\" font-size=\"15\" font-weight=\"bold\">%s%s</text>\n",
      XmlEscape(title).c_str(), tip.c_str());
  Outages(out, tl, sc);
  Axis(out, tl, sc, end);
  RunBoundaries(out, tl, sc);
  Macros(out, tl, sc, names);
  if (tl.panelTrace) Presses(out, tl, sc);
  Switches(out, tl, sc, end);
  if (!tl.panelTrace) Fill(out, tl, sc, end);
  Legend(out, legend, legendTop);
  Add(out, "</svg>\n");
  return out;
}
