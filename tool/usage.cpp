// Help and error reporting shared by the commands.
#include <cstdio>

#include "tool/printable_text.h"
#include "tool/tool_commands.h"

std::string HelpText() {
    return "Usage: keldra-tool COMMAND [ARGUMENTS]\n"
           "\n"
           "Works on Keldra backup sets and table files from the command line.\n"
           "\n"
           "Commands:\n"
           "  list CATALOG [PREFIX] [--versions | --as-of \"YYYY-MM-DD[ HH:MM:SS]\"] [--stored]\n"
           "      The stored files in key order, one line each, fields separated by tabs:\n"
           "      path, size, stored size, modify time (local), blob file number.\n"
           "      Only paths beginning with PREFIX (case ignored); of each file the\n"
           "      version a restore with the same --as-of writes (the newest one by\n"
           "      default), or every stored version with --versions, each deletion a\n"
           "      backup run found after a path's rows (sizes 0, the time it found it\n"
           "      gone, \"deleted\" in place of the blob file number).\n"
           "      With --as-of a time before the first run of a job's current set (the\n"
           "      catalog in the job's directory), the full set the job kept for that\n"
           "      time is listed, and named on standard error; restore does the same.\n"
           "  verify CATALOG [--data] [--stored]\n"
           "      Checks the catalog, its blob files and their rows. Each problem is one\n"
           "      line on standard error; exit status 1 when there is any. With --data\n"
           "      also reads every stored file's bytes as a restore would (inflating\n"
           "      them on every core, checking the zlib checksum or the zstd frame, the\n"
           "      stream's end and the size) and prints \"N files checked, N damaged\".\n"
           "  restore CATALOG (--to DIR | --original) [--as-of \"YYYY-MM-DD[ HH:MM:SS]\"]\n"
           "          [--overwrite] [--numeric-owner] SELECTION...\n"
           "      Restores the stored files below each SELECTION, a path prefix such as\n"
           "      /home/ann/Docs/ or smb://SRV/SHR/DOCS, below DIR or to their original\n"
           "      places: of each file the newest version, or with --as-of the version\n"
           "      stored last among those modified at or before that local time (a date\n"
           "      alone is its midnight). Files a backup run found deleted at or before\n"
           "      that time (now, without --as-of) are left out: give an earlier time to\n"
           "      get them back. Existing files are kept unless --overwrite is given.\n"
           "      As root, owners come back by their stored names where this system\n"
           "      knows them, else by number; with --numeric-owner always by number.\n"
           "      Details go to Keldra.log.\n"
           "  changes CATALOG [FROM TO] [--stored]\n"
           "      Without FROM and TO, the backup runs the set records, one a line:\n"
           "      number, first and last stored time (local), files and bytes stored.\n"
           "      With them, what differs between the set as of FROM and as of TO (each\n"
           "      a run's number, meaning its end, or a local time \"YYYY-MM-DD[ HH:MM:SS]\"):\n"
           "      one line per path, \"added\", \"changed\" or \"deleted\", the path, and\n"
           "      its sizes then and now.\n"
           "  preview JOB [--files] [--stored]\n"
           "      What the next run of JOB (its number or name in keldra.ini) would back\n"
           "      up and what its exclude rules leave out, by the run's own walk, storing\n"
           "      nothing: each directory left out with the rule that left it out (and\n"
           "      each file over the size limit), with --files every file taken, then\n"
           "      \"Backed up: N files, N bytes, N directories\" and \"Left out: N files,\n"
           "      N bytes, N directories\". For a first run or a full the files taken are\n"
           "      the files stored; an incremental stores the changed ones among them.\n"
           "\n"
           "  Paths are typed and printed as this system writes them: / for the root,\n"
           "  a [DriveLetters] directory for its letter, smb://SERVER/SHARE/... for a\n"
           "  share. The stored form (C:\\home\\ann, \\\\SERVER\\SHARE\\...) is accepted too;\n"
           "  --stored prints it, for scripts written for it.\n"
           "  A CATALOG may be given as the number or name of a job in keldra.ini:\n"
           "  its current catalog (a path holds a / or ends in .kdb).\n"
           "  sets CATALOG\n"
           "      The sets of CATALOG's job, newest first, one a line: \"current\" or\n"
           "      \"kept\", its first and last backup time (local), its rows, its catalog.\n"
           "  compact SOURCE TARGET\n"
           "      Writes a fresh copy of the table SOURCE with its live records only.\n"
           "  salvage CATALOG TARGET-DIRECTORY\n"
           "      Copies every row whose stored bytes can still be read whole (and its\n"
           "      extra entry, owners and attributes, where it can be read) into a new\n"
           "      set of the same file names in TARGET-DIRECTORY, reading the damaged set\n"
           "      as its files stand (a damaged journal is not honoured). Each row left\n"
           "      out is one line on standard error; exit status 1 when there is any.\n"
           "  dump TABLE\n"
           "      Shows the header, schema, counts and free lists of any table file.\n"
           "  status [JOB]\n"
           "      For every job in keldra.ini, or the one JOB (its number or name): the\n"
           "      last run, the last good run (finished, nothing left out), the next\n"
           "      scheduled run and whether the backup set was sound at its last check,\n"
           "      with one line for each warning. Exit status 0 when every job shown is\n"
           "      healthy, 1 when one is not (it never ran, its last run failed or left\n"
           "      something out, its set is damaged, or its last good run is older than\n"
           "      its schedule's longest interval plus a day, or [JobN] WarnAfterDays=).\n"
           "\n"
           "Exit status: 0 success, 1 failure, 2 bad usage.\n"
           "Files: keldra.ini and Keldra.log in $KELDRA_HOME when set; else beside keldra\n"
           "when its directory holds keldra.ini; else ~/.config/keldra and\n"
           "~/.local/state/keldra. See keldra-tool(1).\n";
}

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "keldra-tool: %s\nTry 'keldra-tool --help' for more information.\n",
                 PrintableText(problem).c_str());
    return kExitUsage;
}

int Failure(const std::string& problem) {
    std::fprintf(stderr, "keldra-tool: %s\n", PrintableText(problem).c_str());
    return kExitFailure;
}

bool AsksForHelp(const Words& args) {
    for (const std::string& word : args) {
        if (word == "--") return false;
        if (word == "--help" || word == "-h") return true;
    }
    return false;
}
