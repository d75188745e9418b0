// A small form library in the shape the panel's code is written against: an
// application object, forms, buttons and labels.
//
// Controls are plain data (caption bytes in Windows-1252, bounds, visibility,
// colours, font) that stay readable without a display; every change is passed
// to the current Desktop, which shows it or, in tests, only records it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/winapi.h"

class TForm;

// Colours: 0xRRGGBB, or a system colour, 0x80000000 | the system's colour
// index, which each desktop resolves (the Win32 desktop asks the system,
// the FLTK desktop takes the classic scheme's value, ClassicColor).
using TColor = uint32_t;
inline constexpr TColor kSystemColorFlag = 0x80000000;
inline constexpr TColor clWindowText = kSystemColorFlag | 8;  // COLOR_WINDOWTEXT
inline constexpr TColor clBtnFace = kSystemColorFlag | 15;    // COLOR_BTNFACE
inline constexpr TColor clYellow = 0xFFFF00;
inline constexpr TColor clRed = 0xFF0000;

constexpr bool IsSystemColor(TColor color) {
  return (color & kSystemColorFlag) != 0;
}
constexpr TColor SystemColorIndex(TColor color) {
  return color & 0xFF;
}
// 0xRRGGBB of a colour: a system colour as the classic scheme has it
// (button face 0xD4D0C8, window text black), others as they stand.
TColor ClassicColor(TColor color);

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = 11;  // character height in pixels
  TColor Color = clWindowText;
};

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event handler: the argument is the sender.
using TNotifyEvent = std::function<void(TObject* sender)>;

// The platform's exception class, for failures of the platform itself.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

class TControl : public TObject {
 public:
  explicit TControl(TForm* parent);

  TForm* Parent() const { return parent_; }
  const std::string& Name() const { return name_; }
  void SetName(const char* name) { name_ = name; }

  const std::string& Caption() const { return caption_; }
  virtual void SetCaption(const char* text);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  bool ParentFont() const { return parentFont_; }

  // Owned by the desktop that shows the control; null in tests.
  void* Peer = nullptr;

 protected:
  void Changed();

  TForm* parent_;
  std::string name_;
  std::string caption_;
  bool visible_ = true;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TColor color_ = clBtnFace;
  TFont font_;
  bool parentFont_ = true;
};

class TButton : public TControl {
 public:
  explicit TButton(TForm* parent) : TControl(parent) {}
  TNotifyEvent OnClick;
  int TabOrder = 0;
  // Runs OnClick, as a press of the button does.
  void Click();
};

class TLabel : public TControl {
 public:
  explicit TLabel(TForm* parent) : TControl(parent) {}
  // With AutoSize, a new caption resizes the label to fit its text, line
  // breaks included; it grows downwards and to the right.
  bool AutoSize = true;
  void SetCaption(const char* text) override;
};

enum class TPosition { poDesigned, poScreenCenter };

class TForm : public TObject {
 public:
  explicit TForm(TObject* owner);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const char* text);
  // The outer size, frame included, as laid out at 96 pixels per inch; 0
  // for none. A desktop that draws the frame itself (Win32) gives the window
  // this size and the client area what the frame leaves.
  int Width = 0;
  int Height = 0;
  // The client area the form was laid out in: the size where the window
  // manager adds a frame of its own (FLTK on X11), or where no outer size
  // is given.
  int ClientWidth = 0;
  int ClientHeight = 0;
  TPosition Position = TPosition::poScreenCenter;
  TColor Color = clBtnFace;
  TFont Font;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

  // The window handle, the owner of boxes that belong to this form.
  HWND Handle() { return reinterpret_cast<HWND>(this); }
  static TForm* FromHandle(HWND handle) { return reinterpret_cast<TForm*>(handle); }

  // Invalidates the whole form and paints it before returning.
  void Repaint();

  // Controls in creation order; the form owns them.
  const std::vector<TControl*>& Controls() const { return controls_; }
  void AddControl(TControl* control) { controls_.push_back(control); }

  // Runs OnCreate; called by the derived form once its controls exist.
  void DoCreate();
  // Runs OnDestroy; called by the application before it deletes the form.
  void DoDestroy();

  void* Peer = nullptr;

 private:
  std::string caption_;
  std::vector<TControl*> controls_;
};

class TApplication {
 public:
  // Opens the window system through the current desktop; throws Exception
  // ("cannot open the display") when there is none, so that the entry's
  // failed-start path reports it.
  void Initialize();
  // Creates a form; the first one created becomes the main form.
  template <class F>
  void CreateForm(F*& reference) {
    reference = new F(nullptr);
    if (mainForm_ == nullptr) mainForm_ = reference;
  }
  // Runs the message loop until the main form is closed, then destroys the
  // main form (its OnDestroy runs).
  void Run();
  // Destroys the main form as the end of Run does (its OnDestroy runs,
  // then it is deleted); nothing when there is none. A shutdown hook
  // (shutdown.h) calls it to release what the form holds.
  void DestroyMainForm();
  // Shows the exception's message in an error box captioned with the main
  // form's caption.
  void ShowException(const Exception& exception);
  TForm* MainForm() const { return mainForm_; }

 private:
  TForm* mainForm_ = nullptr;
};

extern TApplication* Application;
