// The common open-file dialog as the driver knows it from its original platform, with the
// active window and the two host queries the dialog's caller needs (long file names, the
// platform's version). The dialog itself has two front ends: a scripted one, whose answers
// (a chosen path, a cancel, an extended error) tests queue up in advance and which records
// every request it was shown, and a terminal one for a person, which shows the title, the
// filter and the initial folder and reads the chosen path from the terminal. The terminal
// front end is the default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"

using HWND = void*;
using BOOL = int32_t;

// Dialog options (the Flags member).
constexpr uint32_t OFN_HIDEREADONLY = 0x00000004;
constexpr uint32_t OFN_NOCHANGEDIR = 0x00000008;
constexpr uint32_t OFN_ALLOWMULTISELECT = 0x00000200;
constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;
constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;
constexpr uint32_t OFN_SHAREAWARE = 0x00004000;
constexpr uint32_t OFN_NOTESTFILECREATE = 0x00010000;
constexpr uint32_t OFN_EXPLORER = 0x00080000;
constexpr uint32_t OFN_LONGNAMES = 0x00200000;

// Extended errors (CommDlgExtendedError); 0 means the user cancelled.
constexpr uint32_t CDERR_STRUCTSIZE = 0x0001;
constexpr uint32_t CDERR_INITIALIZATION = 0x0002;
constexpr uint32_t CDERR_MEMALLOCFAILURE = 0x0009;
constexpr uint32_t FNERR_SUBCLASSFAILURE = 0x3001;
constexpr uint32_t FNERR_INVALIDFILENAME = 0x3002;
constexpr uint32_t FNERR_BUFFERTOOSMALL = 0x3003;

// The two record sizes a caller may give in lStructSize: the older record ends after
// lpTemplateName, the newer one has the last three members as well.
constexpr uint32_t kOpenFileNameSizeOld = 76;
constexpr uint32_t kOpenFileNameSize = 88;

// The dialog record. lpstrFilter is a list of NUL-separated (description, patterns) pairs
// ended by a second NUL; nFilterIndex is 1-based. lpstrFile (nMaxFile bytes) holds the
// initial name field on entry and the chosen path on success.
struct OPENFILENAMEA {
  uint32_t lStructSize;
  HWND hwndOwner;
  void* hInstance;
  const char* lpstrFilter;
  char* lpstrCustomFilter;
  uint32_t nMaxCustFilter;
  uint32_t nFilterIndex;
  char* lpstrFile;
  uint32_t nMaxFile;
  char* lpstrFileTitle;
  uint32_t nMaxFileTitle;
  const char* lpstrInitialDir;
  const char* lpstrTitle;
  uint32_t Flags;
  uint16_t nFileOffset;
  uint16_t nFileExtension;
  const char* lpstrDefExt;
  intptr_t lCustData;
  void* lpfnHook;
  const char* lpTemplateName;
  // Present only when lStructSize is kOpenFileNameSize.
  void* pvReserved;
  uint32_t dwReserved;
  uint32_t FlagsEx;
};

#if defined(__i386__)
static_assert(sizeof(OPENFILENAMEA) == kOpenFileNameSize);
static_assert(offsetof(OPENFILENAMEA, pvReserved) == kOpenFileNameSizeOld);
#endif

extern "C" {
// Shows the dialog through the current front end. Answers nonzero when a file was chosen
// (its path is in lpstrFile, nFileOffset/nFileExtension index its name and extension);
// zero on cancel or failure, with the reason in CommDlgExtendedError. Modal: returns when
// the choice is made.
QOR_HOST_API BOOL GetOpenFileNameA(OPENFILENAMEA* dialog);
// The extended error of the calling thread's last dialog (0: cancelled or no error).
QOR_HOST_API uint32_t CommDlgExtendedError();
// The window that has the input focus, or null (set by the host's window services).
QOR_HOST_API HWND GetActiveWindow();
// Nonzero when the host lets programs use long file names (always, unless a test turns it
// off).
QOR_HOST_API int32_t Wsl$GetLFNEnabled();
// The platform's version: the major version in the low byte, the minor in the next.
QOR_HOST_API uint32_t Wsl$OSVersion();
}

namespace platform {

// One scripted answer of the dialog.
struct DialogAnswer {
  enum class Kind { choose, cancel, fail };
  Kind kind = Kind::cancel;
  std::string path;  // choose: the path the "user" picks
  // choose: further names of a multiple choice; path is then their folder, and the answer
  // has the multiple-choice form (folder, NUL, each name and a NUL, a final NUL).
  std::vector<std::string> more;
  uint32_t extendedError = 0;  // fail: the extended error
};

// What the dialog was shown, as the front end saw it (recorded by both front ends).
struct DialogRequest {
  uint32_t structSize = 0;
  HWND owner = nullptr;
  std::vector<std::string> filter;  // the filter items in order: description, patterns, ...
  uint32_t filterIndex = 0;
  std::string nameField;  // the name buffer's text on entry
  uint32_t nameBufferSize = 0;
  bool hasInitialDir = false;  // lpstrInitialDir not null
  std::string initialDir;
  std::string title;
  uint32_t flags = 0;
  std::string defaultExtension;
};

// Switches to the scripted front end and queues an answer (answers are used in order; with
// none left the dialog answers as if cancelled). Process-wide; not for concurrent dialogs.
QOR_HOST_API void queueDialogAnswer(const DialogAnswer& answer);
// Switches to the scripted front end with an empty queue and forgets recorded requests.
QOR_HOST_API void useScriptedFileDialog();
// Switches back to the terminal front end.
QOR_HOST_API void useTerminalFileDialog();
// The requests shown since the last useScriptedFileDialog (both front ends record them).
QOR_HOST_API std::vector<DialogRequest> dialogRequests();

QOR_HOST_API void setActiveWindow(HWND window);
QOR_HOST_API void setLongFileNamesEnabled(bool enabled);
QOR_HOST_API void setOSVersion(uint8_t major, uint8_t minor);

}  // namespace platform
