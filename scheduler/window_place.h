#pragma once
// The main window's place between runs: stored in twips from its screen's top-left corner (the
// file WindowPos), shown in pixels and kept on the screen.

#include <filesystem>

#include "core/atomic_file.h"

class QWidget;

namespace zel {

// Twips per pixel of the screen `w` is on (96 dpi when unknown).
double TwipsPerPixel(const QWidget& w);
// Moves `w` to the place saved in `dir`, kept on the screen; a window larger than the screen keeps
// its title bar on it. Without a saved place `w` stays where it is.
void RestoreWindowPlace(QWidget& w, const std::filesystem::path& dir);
// Saves the top-left corner of `w`'s frame.
FileResult SaveWindowPlace(const QWidget& w, const std::filesystem::path& dir);

}  // namespace zel
