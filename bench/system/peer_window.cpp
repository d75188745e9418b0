// The start-up peer: a bare FLTK window of the panel's size with the same two
// buttons and seven labels, and nothing else (no library, no state).
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

namespace {

void Label(int x, int y, int w, int h, const char* text) {
  Fl_Box* box = new Fl_Box(x, y, w, h, text);
  box->box(FL_NO_BOX);
  box->labelsize(11);
  box->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
}

}  // namespace

int main(int argc, char** argv) {
  Fl_Window window(562, 208, "Peer");
  Fl_Button load(8, 16, 153, 25, "Carregar Configura\xC3\xA7\xC3\xA3o");
  load.labelsize(11);
  Fl_Button read(328, 16, 153, 25, "Ler Sensores e Executar");
  read.labelsize(11);
  Label(16, 45, 71, 13, "Ei not enabled.");
  Label(16, 64, 72, 13, "Robot not built.");
  Label(16, 128, 93, 13, "Script not assigned.");
  Label(336, 45, 77, 13, "Switch not read.");
  Label(336, 96, 89, 13, "Macro not running.");
  Label(192, 88, 32, 13, "Label1");
  Label(336, 136, 53, 13, "Rodando...");
  window.end();
  window.show(argc, argv);
  return Fl::run();
}
