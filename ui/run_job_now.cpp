/*
 * Turns a job number into a task name and has the scheduler client run it.
 */
#include "ui/run_job_now.h"

#include <string>

#include "config/task_scheduler_client.h"
#include "frame/log.h"

void RunJobTaskNow(int32_t jobNumber) {
    TaskSchedulerClient client(WriteLog);
    client.RunTask("Keldra #" + std::to_string(jobNumber));
}
