#include "app/main_form.h"
#include "platform/desktop.h"

int main() {
#ifdef TROVIK_HAVE_FLTK_DESKTOP
  UseFltkDesktop();
#endif
  return TrovikMain();
}
