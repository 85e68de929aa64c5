// What the window tells about damaged backup sets: the jobs whose last
// scheduled run found their set damaged (their status files say since when),
// and where a salvage of a set goes (a new directory beside the set's own, so
// the damaged set is kept as it is).
#pragma once

#include <QString>
#include <QStringList>

#include <string>

class SettingsFile;

// "The backup set of job X is damaged since <date>: run Salvage", one for
// each job of `settings` whose status file marks its set damaged.
QStringList DamagedSetNotes(const SettingsFile& settings);

// A directory that does not exist yet beside the one holding `catalogPath`:
// "<directory>-salvaged", or with "-2", "-3", ... appended. Empty when the
// catalog's directory cannot be told.
std::string NewSalvageDirectory(const std::string& catalogPath);
