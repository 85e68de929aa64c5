// A job's files as of a moment across the full sets it keeps: a moment
// before the first run of the job's current set lies in a kept set.
#pragma once

#include <string>

#include "platform/local_time.h"

// The catalog that holds the files of `catalog`'s job as of `momentLocal`
// (a local FILETIME): `catalog` itself unless it is the job's current set
// and the moment predates its first run; then the kept set covering the
// moment (kept_set_list.h), which is named on standard error.
std::string CatalogAsOf(const std::string& catalog, platform::FileTime momentLocal);

// `path` made absolute when it is a relative native path: the kept sets'
// paths are joined to the backup directory, so a relative catalog would not
// name them the same way. Stored paths stay as they are.
std::string AbsoluteCatalogPath(const std::string& path);
