#pragma once

class PanelModel;
class SystemColorScheme;

// Makes the window's model and the colour scheme the singletons Panel and
// ColorScheme of the QML module Marshlight. Both must outlive every QML engine.
void exposeToQml(PanelModel& panel, SystemColorScheme& scheme);
