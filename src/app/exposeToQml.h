#pragma once

class AppModel;
class SystemColorScheme;

// Makes the model and the colour scheme the singletons AppModel and ColorScheme
// of the QML module Marshlight. Both must outlive every QML engine.
void exposeToQml(AppModel& model, SystemColorScheme& scheme);
