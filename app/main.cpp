#include "app/main_form.h"
#include "platform/desktop.h"

int main() {
  UseFltkDesktop();
  return TrovikMain();
}
