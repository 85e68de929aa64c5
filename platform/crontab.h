// The current user's crontab and the cron daemon.
#pragma once

#include <string>

namespace platform {

// The current user's crontab (`crontab -l`); a user without one has an empty
// table. 0, or an errno value (EIO when crontab reports another failure).
int ReadCrontab(std::string& table);

// Replaces the current user's whole crontab with `table` (`crontab -`).
// 0, or an errno value (EIO when crontab refuses the table).
int WriteCrontab(const std::string& table);

// Whether the cron daemon runs: its pid file names a live process, or a
// process called cron or crond exists.
bool CronDaemonRunning();

// Asks the system to start the cron daemon (`service cron start`) without
// waiting for it to run. 0 when the request was accepted; EPERM when this
// process may not start services; else an errno value.
int StartCronDaemon();

}  // namespace platform
