#pragma once

class MainWindow;

// The window's keyboard shortcuts for its editing commands.
namespace Shortcuts {

// Binds the shortcuts on window, so they work wherever its focus is. Each
// runs exactly what its ribbon control or button runs. Undo, redo and the
// clipboard keep the editor's own keys. Call once, after the ribbon and the
// editor exist.
void install(MainWindow *window);

} // namespace Shortcuts
