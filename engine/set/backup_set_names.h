// The file names of a backup set. Paths are stored paths (see
// platform/stored_path.h); the backup directory may be in stored or native
// form, and the platform maps the joined text when it is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "%s\%s_catalog.kdb" of the backup directory and the job name.
std::string CatalogPathOf(const std::string& directory, const std::string& jobName);

// "%s\%s_files%d.kdb" of the backup directory, the job name and the number.
std::string BlobPathOf(const std::string& directory, const std::string& jobName, int32_t number);

// "%s\%s_extra.kdb": the set's extra table (extra_table.h).
std::string ExtraPathOf(const std::string& directory, const std::string& jobName);

// The lock file that keeps two runs of a job apart: "%s\%s.lock". It is not a
// file of the set, so rotation leaves it alone.
std::string LockPathOf(const std::string& directory, const std::string& jobName);

// "%s\%s.status": the progress of the job's run, beside the lock file.
std::string StatusPathOf(const std::string& directory, const std::string& jobName);

// "%s\%s.stop": asks the job's run to stop after the file it is storing.
std::string StopPathOf(const std::string& directory, const std::string& jobName);

// "%s\backup": where rotation keeps the previous set.
std::string RotationDirectoryOf(const std::string& directory);

// Blob file `number` beside a catalog wherever it lies: the catalog's file
// name is cut after its last "_catalog." (a to z folded), or else at its last
// "catalog.", and "files%d.kdb" appended, so that the directory and the job
// name may hold "catalog." too. False when the file name has no "catalog.".
bool BlobPathBesideCatalog(const std::string& catalogPath, int32_t number, std::string& out);
// The extra table beside a catalog, found by the same cut: "extra.kdb"
// appended. False when the file name has no "catalog.".
bool ExtraPathBesideCatalog(const std::string& catalogPath, std::string& out);

// Whether `name` (a file name, no directory) is a file of the job's set: the
// job name followed by "_catalog.kdb", "_extra.kdb", or "_files", a number
// and ".kdb".
// Names are compared exactly: on Linux "daily" and "Daily" are two jobs' sets.
bool IsSetFileName(const std::string& name, const std::string& jobName);

// The names of the job's set files in `directory` (IsSetFileName), in
// listing order; none when it cannot be listed.
std::vector<std::string> SetFilesIn(const std::string& directory, const std::string& jobName);

// "%s\%s" of a directory and a name; "%s/%s" when the directory is a
// native path.
std::string JoinStoredPath(const std::string& directory, const std::string& name);
