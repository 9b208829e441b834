#pragma once

class QWindow;

// Gives the window the size and position it had when the app last ended (as far
// as it still fits a screen) and keeps them up to date for next time.
void rememberGeometry(QWindow& window);
