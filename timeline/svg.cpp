// The timeline as an SVG picture. Rows from the top: the time axis, the
// macros as bars, the seven switches as traces, then one chart of pallet and
// buffer fill (left out for a panel's trace, which knows no fill). Ei outages
// shade the whole height; in a panel's trace a dashed line marks where a new
// run of the panel begins.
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
constexpr double kSwitchY = 128;
constexpr double kSwitchRow = 24;
constexpr double kFillY = kSwitchY + 7 * kSwitchRow + 26;
constexpr double kFillH = 150;
// Without the fill chart (a panel trace) the picture ends under the switches.
constexpr double kSwitchesEnd = kSwitchY + 7 * kSwitchRow;
double PlotBottom(const Timeline& tl) {
  return tl.panelTrace ? kSwitchesEnd : kFillY + kFillH;
}
double Height(const Timeline& tl) {
  return PlotBottom(tl) + 54;
}
constexpr double kCharWidth = 6.2;  // average advance at 11 px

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

size_t NameHash(const std::string& name) {
  size_t h = 5381;
  for (unsigned char c : name) h = h * 33 + c;
  return h;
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

const char* BarColour(const Timeline& tl, const MacroBar& m) {
  if (tl.fill.empty())
    return kNameColours[NameHash(m.name) % (sizeof kNameColours / sizeof kNameColours[0])];
  int served = Served(tl, m);
  return served >= 0 ? kServedColours[served] : kServedNothing;
}

// The name as far as it fits into width pixels, "…" marking a cut; empty
// when not even three characters fit. Cuts only between UTF-8 characters.
std::string FittedLabel(const std::string& name, double width) {
  double room = (width - 6) / kCharWidth;
  size_t characters = 0;
  for (unsigned char c : name) characters += (c & 0xC0) != 0x80;
  if (static_cast<double>(characters) <= room) return name;
  if (room < 4) return "";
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
  Add(out, "<g class=\"axis\" font-size=\"11\" fill=\"#455a64\">\n");
  for (int64_t t = 0; t <= end; t += step) {
    double x = sc.X(t);
    Add(out, "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#e0e0e0\"/>\n", x,
        kAxisY + 4, x, PlotBottom(tl));
    Add(out, "<text x=\"%.2f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", x, kAxisY,
        XmlEscape(TimeLabel(t, step)).c_str());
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

void Macros(std::string& out, const Timeline& tl, const Scale& sc) {
  Add(out, "<text x=\"10\" y=\"%.1f\" font-size=\"12\" font-weight=\"bold\">macros</text>\n",
      kMacroY + kMacroH / 2 + 4);
  Add(out, "<g class=\"macros\" font-size=\"11\">\n");
  for (size_t i = 0; i < tl.macros.size(); ++i) {
    const MacroBar& m = tl.macros[i];
    double x = sc.X(m.startMs);
    double w = std::max(1.0, sc.X(m.endMs) - x);
    std::string name = XmlEscape(m.name);
    std::string how = XmlEscape(m.ended ? m.how : std::string("running at the end of the log"));
    bool trouble = m.ended && m.how != "done";
    Add(out,
        "<rect class=\"macro\" data-index=\"%zu\" data-macro=\"%s\" x=\"%.2f\" y=\"%.1f\" "
        "width=\"%.2f\" height=\"%.1f\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%s\">"
        "<title>%s: %s to %s, %s</title></rect>\n",
        i, name.c_str(), x, kMacroY, w, kMacroH, BarColour(tl, m), trouble ? "#c62828" : "#607d8b",
        trouble ? "2" : "0.5", name.c_str(), XmlEscape(TimeLabel(m.startMs, 1)).c_str(),
        XmlEscape(TimeLabel(m.endMs, 1)).c_str(), how.c_str());
    // A label inside its bar, shortened with an ellipsis where it does not fit.
    std::string label = FittedLabel(m.name, w);
    if (!label.empty()) {
      Add(out, "<text x=\"%.2f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#263238\">%s</text>\n",
          x + w / 2, kMacroY + kMacroH / 2 + 4, XmlEscape(label).c_str());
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

// Where a run of the panel begins (after the first): a line across the
// picture and its name; the time between two runs is left out of the axis.
void RunBoundaries(std::string& out, const Timeline& tl, const Scale& sc) {
  for (const Marker& m : tl.markers) {
    if (m.event != "run") continue;
    double x = sc.X(m.t);
    Add(out,
        "<g class=\"run\"><line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" "
        "stroke=\"#263238\" stroke-width=\"1.5\" stroke-dasharray=\"2 2\"/>"
        "<text x=\"%.2f\" y=\"%.1f\" font-size=\"11\" fill=\"#263238\">%s</text></g>\n",
        x, kAxisY + 4, x, PlotBottom(tl), x + 3, kAxisY - 14, XmlEscape(m.text).c_str());
  }
}

// The legend's entries for an Ei outage and for a marker (a box or a
// fault, as the picture calls it), from lx on.
void LegendOutageAndMarker(std::string& out, double lx, double ly, const char* marker) {
  Add(out,
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"24\" height=\"12\" fill=\"#ffcdd2\"/>"
      "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">Ei not responding</text>\n",
      lx, ly - 10, lx + 30, ly);
  lx += 150;
  Add(out,
      "<path d=\"M %.1f %.1f l -5 -9 h 10 z\" fill=\"#c62828\"/>"
      "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%s</text>\n",
      lx + 10, ly, lx + 22, ly, marker);
}

// The legend of a panel trace, under the switches.
void TraceLegend(std::string& out, const Timeline& tl) {
  double lx = kLeft;
  double ly = PlotBottom(tl) + 36;
  LegendOutageAndMarker(out, lx, ly, "box shown (red outline: macro not seen to end)");
  lx += 150 + 260;  // past those two entries
  Add(out,
      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#263238\" "
      "stroke-width=\"1.5\" stroke-dasharray=\"2 2\"/>"
      "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">a new run of the panel (the time "
      "between runs left out)</text>\n",
      lx + 10, ly - 12, lx + 10, ly + 2, lx + 18, ly);
}

void Switches(std::string& out, const Timeline& tl, const Scale& sc, int64_t end) {
  Add(out, "<g class=\"switches\" font-size=\"11\">\n");
  double firstX = tl.switches.empty() ? sc.X(end) : sc.X(tl.switches.front().t);
  for (int n = 0; n < 7; ++n) {
    double top = kSwitchY + n * kSwitchRow;
    double high = top + 4, low = top + kSwitchRow - 6;
    Add(out, "<text x=\"10\" y=\"%.1f\">switch %d</text>\n", low, n + 1);
    // Unknown until the first scan that the log recorded.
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
        "stroke-width=\"1.5\"/>\n",
        n + 1, d.c_str());
  }
  Add(out, "</g>\n");
}

void Fill(std::string& out, const Timeline& tl, const Scale& sc, int64_t end) {
  int32_t top = std::max(1, tl.maxFill);
  auto y = [top](int32_t v) { return kFillY + kFillH - kFillH * v / top; };
  // Series at the same level are drawn a little apart so that none hides
  // another.
  auto ys = [&y](int32_t v, int series) { return y(v) - (series - 1.5) * 2.5; };
  Add(out, "<text x=\"10\" y=\"%.1f\" font-size=\"12\" font-weight=\"bold\">fill</text>\n",
      kFillY + 14);
  Add(out,
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"#b0bec5\"/>\n",
      kLeft, kFillY, kPlotWidth, kFillH);
  int32_t gridStep = static_cast<int32_t>(NiceStep(top, 5));
  for (int32_t v = 0; v <= top; v += gridStep) {
    Add(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" text-anchor=\"end\">%d</text>\n",
        kLeft - 6, y(v) + 3, v);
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
  // Legend under the chart.
  double lx = kLeft;
  double ly = kFillY + kFillH + 36;
  const char* names[4] = {"buffer", "pallet 1", "pallet 2", "pallet 3"};
  for (int series = 0; series < 4; ++series) {
    const char* colour = series == 0 ? kBufferColour : kPalletColours[series - 1];
    Add(out,
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"3\"/>"
        "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%s</text>\n",
        lx, ly - 4, lx + 24, ly - 4, colour, lx + 30, ly, names[series]);
    lx += 110;
  }
  LegendOutageAndMarker(out, lx, ly, "fault (red outline: macro stopped)");
}

}  // namespace

std::string TimelineSvg(const Timeline& tl) {
  std::string out;
  int64_t end = tl.endMs;
  for (const MacroBar& m : tl.macros) end = std::max(end, m.endMs);
  Scale sc{static_cast<double>(std::max<int64_t>(end, 1))};
  Add(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  Add(out,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, sans-serif\">\n",
      kWidth, Height(tl), kWidth, Height(tl));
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
  Macros(out, tl, sc);
  Switches(out, tl, sc, end);
  if (tl.panelTrace) {
    TraceLegend(out, tl);
  } else {
    Fill(out, tl, sc, end);
  }
  Add(out, "</svg>\n");
  return out;
}
