#include "app/main_form.h"
#include "platform/vcl.h"

int TrovikMain() {
  try {
    Application->Initialize();
    Application->CreateForm(MainForm);
    Application->Run();
    // Run has destroyed the window.
    MainForm = nullptr;
  } catch (const Exception& exception) {
    Application->ShowException(exception);
    // The start or the run failed: whoever started the panel must see it.
    return 1;
  }
  return 0;
}
