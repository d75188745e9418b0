/*
 * Implements the form library: each setter stores the value, then tells the current desktop
 * through Changed and the observer hooks; forms own and delete their controls; the application
 * keeps the first form created as main form, runs the desktop's message loop on it and destroys it
 * afterwards.
 */
#include "platform/vcl.h"

#include "platform/desktop.h"
#include "platform/observer.h"

namespace {
TApplication theApplication;
}

TApplication* Application = &theApplication;

TControl::TControl(TForm* parent) : parent_(parent) {
  if (parent_ != nullptr) {
    parent_->AddControl(this);
    // The parent's font is copied at creation, so a later change to the form's Font does not reach
    // the control.
    font_ = parent_->Font;
  }
}

void TControl::Changed() {
  CurrentDesktop().ControlChanged(*this);
}

void TControl::SetCaption(const char* text) {
  caption_ = text != nullptr ? text : "";
  Changed();
  NotifyCaptionChanged(*this);
}

void TControl::SetVisible(bool visible) {
  visible_ = visible;
  Changed();
  NotifyVisibilityChanged(*this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Changed();
}

void TControl::SetColor(TColor color) {
  color_ = color;
  Changed();
}

void TControl::SetFont(const TFont& font) {
  font_ = font;
  parentFont_ = false;
  Changed();
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TLabel::SetCaption(const char* text) {
  caption_ = text != nullptr ? text : "";
  // Measured before Changed: MeasureText writes width_ and height_, so the desktop is told the new
  // size along with the caption.
  if (AutoSize) CurrentDesktop().MeasureText(font_, caption_, width_, height_);
  Changed();
  NotifyCaptionChanged(*this);
}

// Only the button face and window text system colours have values here; any other system index
// falls to black.
TColor ClassicColor(TColor color) {
  if (!IsSystemColor(color)) return color;
  switch (SystemColorIndex(color)) {
    case SystemColorIndex(clBtnFace):
      return 0xD4D0C8;
    case SystemColorIndex(clWindowText):
      return 0x000000;
    default:
      return 0x000000;
  }
}

TForm::TForm(TObject*) {}

// The desktop is told first, while the controls still exist; then each control is deleted.
TForm::~TForm() {
  CurrentDesktop().FormDestroyed(*this);
  for (TControl* control : controls_) delete control;
}

void TForm::SetCaption(const char* text) {
  caption_ = text != nullptr ? text : "";
}

void TForm::Repaint() {
  NotifyRepainted(*this);
  CurrentDesktop().Repaint(*this);
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TForm::DoDestroy() {
  if (OnDestroy) OnDestroy(this);
}

void TApplication::Initialize() {
  CurrentDesktop().Start();
}

void TApplication::Run() {
  // Without a main form no message loop runs.
  if (mainForm_ == nullptr) return;
  CurrentDesktop().RunMessageLoop(*mainForm_);
  DestroyMainForm();
}

void TApplication::DestroyMainForm() {
  TForm* form = mainForm_;
  if (form == nullptr) return;
  form->DoDestroy();
  // Cleared before the delete, so a call made during or after the deletion finds no form and
  // returns.
  mainForm_ = nullptr;
  delete form;
}

void TApplication::ShowException(const Exception& exception) {
  // With no main form the box has an empty caption and a null owner.
  const char* caption = mainForm_ != nullptr ? mainForm_->Caption().c_str() : "";
  // Observers hear of the box before it opens and of its answer after it closes.
  NotifyBoxOpening(exception.Message.c_str(), caption, MB_OK | MB_ICONERROR);
  const int answer =
      CurrentDesktop().MessageBox(mainForm_ != nullptr ? mainForm_->Handle() : nullptr,
                                  exception.Message.c_str(), caption, MB_OK | MB_ICONERROR);
  NotifyBoxClosed(answer);
}
