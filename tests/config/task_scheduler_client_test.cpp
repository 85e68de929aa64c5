/*
 * Runs TaskSchedulerClient against a scheduler kept in memory. Update and RunNow each build a new
 * client on a FakeBackend, which hands out a store, then a work item, then its trigger and file.
 * All of these fakes refer to one FakeScheduler, so what one client saves is there for the next,
 * and a test can set errors beforehand and read the outcome afterwards. The FakeScheduler must
 * outlive the clients. The captured log is shared by all tests, so each one empties it before
 * checking it.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "config/task_scheduler_client.h"
#include "tests/config/settings_test_support.h"

using config_testing::CaptureLog;
using config_testing::CapturedLog;

namespace {

// An in-memory scheduler holding at most one work item, with a switch for
// the result of every call.
struct FakeScheduler {
    bool serviceRunning = true;
    int queryError = 0, startError = 0;
    // Zero means success. A call whose field is not zero returns that value and leaves the state
    // as it was.
    SchedulerResult connect = 0, newItem = 0, activate = 0, createTrigger = 0, getRecord = 0,
                    setRecord = 0, query = 0, save = 0, run = 0;
    // Becomes true only in FakeFile::Save, so an item that was made but not saved cannot be
    // activated later.
    bool itemExists = false, itemHasTrigger = false;
    TaskTriggerRecord trigger;
    std::string application, directory, parameters, account, password;
    // starts counts attempts, including failed ones; saves and runs count successes only.
    int starts = 0, saves = 0, runs = 0;
};

class FakeTrigger : public TaskTrigger {
public:
    explicit FakeTrigger(FakeScheduler& s) : s_(s) {}
    SchedulerResult GetTrigger(TaskTriggerRecord& r) override {
        if (s_.getRecord) return s_.getRecord;
        // The caller has to fill in the size before asking for the record. This is checked first,
        // as the next line overwrites the whole record.
        EXPECT_EQ(r.size, sizeof r);
        r = s_.trigger;
        return 0;
    }
    SchedulerResult SetTrigger(const TaskTriggerRecord& r) override {
        if (!s_.setRecord) s_.trigger = r;
        return s_.setRecord;
    }
    FakeScheduler& s_;
};

class FakeFile : public WorkItemFile {
public:
    explicit FakeFile(FakeScheduler& s) : s_(s) {}
    SchedulerResult Save() override {
        if (s_.save) return s_.save;
        ++s_.saves;
        s_.itemExists = true;
        return 0;
    }
    FakeScheduler& s_;
};

class FakeItem : public WorkItem {
public:
    explicit FakeItem(FakeScheduler& s) : s_(s) {}
    // The comma operator stores the text and then returns 0 for success.
    SchedulerResult SetApplicationName(const std::string& t) override { return s_.application = t, 0; }
    SchedulerResult SetWorkingDirectory(const std::string& t) override { return s_.directory = t, 0; }
    SchedulerResult SetParameters(const std::string& t) override { return s_.parameters = t, 0; }
    SchedulerResult SetAccountInformation(const std::string& n, const std::string& p) override {
        s_.account = n;
        s_.password = p;
        return 0x80070005;  // rejected: the bridge neither checks nor reports it
    }
    SchedulerResult GetTrigger(int index, std::unique_ptr<TaskTrigger>& t) override {
        // An item has at most one trigger, at index 0. A new item reports none, which leads the
        // client on to CreateTrigger.
        if (index != 0 || !s_.itemHasTrigger) return kTriggerNotFound;
        t = std::make_unique<FakeTrigger>(s_);
        return 0;
    }
    SchedulerResult CreateTrigger(std::unique_ptr<TaskTrigger>& t) override {
        if (s_.createTrigger) return s_.createTrigger;
        s_.itemHasTrigger = true;
        // Starts from an empty record, so fields of an earlier trigger cannot pass for values set
        // by the client.
        s_.trigger = TaskTriggerRecord{};
        t = std::make_unique<FakeTrigger>(s_);
        return 0;
    }
    SchedulerResult QueryPersistFile(std::unique_ptr<WorkItemFile>& f) override {
        if (s_.query) return s_.query;
        f = std::make_unique<FakeFile>(s_);
        return 0;
    }
    SchedulerResult Run() override {
        if (!s_.run) ++s_.runs;
        return s_.run;
    }
    FakeScheduler& s_;
};

class FakeStore : public TaskScheduler {
public:
    explicit FakeStore(FakeScheduler& s) : s_(s) {}
    SchedulerResult NewWorkItem(const std::string&, std::unique_ptr<WorkItem>& item) override {
        if (s_.newItem) return s_.newItem;
        // This answer makes the client open the item through Activate instead, which is the path
        // an update takes.
        if (s_.itemExists) return kWorkItemExists;
        s_.itemHasTrigger = false;
        item = std::make_unique<FakeItem>(s_);
        return 0;
    }
    SchedulerResult Activate(const std::string&, std::unique_ptr<WorkItem>& item) override {
        if (s_.activate) return s_.activate;
        if (!s_.itemExists) return kWorkItemNotFound;
        item = std::make_unique<FakeItem>(s_);
        return 0;
    }
    SchedulerResult Delete(const std::string&) override {
        if (!s_.itemExists) return kWorkItemNotFound;
        s_.itemExists = false;
        return 0;
    }
    FakeScheduler& s_;
};

class FakeBackend : public SchedulerBackend {
public:
    explicit FakeBackend(FakeScheduler& s) : s_(s) {}
    int QueryServiceRunning(bool& running) override {
        // Set even when an error is returned, so the client has to look at the error as well as
        // the flag.
        running = s_.serviceRunning;
        return s_.queryError;
    }
    int StartService() override {
        ++s_.starts;
        // A successful start is remembered, so the next client finds the service running.
        if (!s_.startError) s_.serviceRunning = true;
        return s_.startError;
    }
    SchedulerResult Connect(std::unique_ptr<TaskScheduler>& store) override {
        if (!s_.connect) store = std::make_unique<FakeStore>(s_);
        return s_.connect;
    }
    FakeScheduler& s_;
};

// Uses today's date and replaces only the hour and minute, so a test can compare the trigger's
// first day with the current date.
bool Update(FakeScheduler& s, uint16_t hour = 2, uint16_t minute = 0) {
    TaskSchedulerClient client(CaptureLog, std::make_unique<FakeBackend>(s));
    platform::SystemTime start = platform::GetLocalTime();
    start.hour = hour;
    start.minute = minute;
    return client.CreateOrUpdateTask("Keldra #3", "/opt/keldra/keldra", "/opt/keldra", "-J 3", start,
                                     "svc", "pw");
}

bool RunNow(FakeScheduler& s) {
    TaskSchedulerClient client(CaptureLog, std::make_unique<FakeBackend>(s));
    return client.RunTask("Keldra #3");
}

}  // namespace

TEST(TaskSchedulerClient, CreatesThenUpdatesOneDailyWorkItem) {
    FakeScheduler s;
    CapturedLog().clear();
    ASSERT_TRUE(Update(s, 23, 59));
    EXPECT_EQ(s.application, "/opt/keldra/keldra");
    EXPECT_EQ(s.directory, "/opt/keldra");
    EXPECT_EQ(s.parameters, "-J 3");
    EXPECT_EQ(s.account, "svc");
    EXPECT_EQ(s.password, "pw");
    EXPECT_EQ(s.trigger.type, TASK_TIME_TRIGGER_DAILY);
    EXPECT_EQ(s.trigger.daysInterval, 1);
    EXPECT_EQ(s.trigger.startHour, 23);
    EXPECT_EQ(s.trigger.startMinute, 59);
    const platform::SystemTime today = platform::GetLocalTime();
    // The task starts on the day passed in, and the daily interval of 1 repeats it from there.
    EXPECT_EQ(s.trigger.beginYear, today.year);
    EXPECT_EQ(s.trigger.beginDay, today.day);

    // Edited by hand to weekly, disabled, with an end date: daily again, the
    // other fields kept.
    s.trigger.type = TASK_TIME_TRIGGER_WEEKLY;
    s.trigger.weekdays = 0x20;
    s.trigger.daysInterval = 0;
    // These flags must be cleared by the update, while the end year and the duration set below
    // must come through it. The client therefore has to read the record and change single fields,
    // not store a new one.
    s.trigger.flags = 5;
    s.trigger.endYear = 2030;
    s.trigger.durationMinutes = 60;
    ASSERT_TRUE(Update(s, 2, 0));
    EXPECT_EQ(s.saves, 2);
    EXPECT_EQ(s.trigger.type, TASK_TIME_TRIGGER_DAILY);
    EXPECT_EQ(s.trigger.daysInterval, 1);
    EXPECT_EQ(s.trigger.flags, 0u);
    EXPECT_EQ(s.trigger.startHour, 2);
    EXPECT_EQ(s.trigger.endYear, 2030);
    EXPECT_EQ(s.trigger.durationMinutes, 60u);
    // The fake rejects the account information in both updates, and no line is expected for that
    // either.
    EXPECT_TRUE(CapturedLog().empty());
}

// Each row breaks one step of the update, roughly in the order the client takes them, and expects
// exactly the line for that step and no later ones.
TEST(TaskSchedulerClient, LogsEveryFailureAndReturnsFalse) {
    const struct {
        const char* what;
        // Lambdas that capture nothing convert to plain function pointers, so the table needs no
        // std::function.
        void (*arrange)(FakeScheduler&);
        // The error is shown in different ways. Codes that start with 0x8007 carry a system error
        // number in the low 16 bits: 0x8007001c ends in 0x1c, which is 28 and is logged with its
        // text. 0x80070057 is reported as an invalid argument, and the others appear in hex.
        // 0x1234 has its top bit clear and still has to count as a failure. A null line means that
        // nothing is logged.
        const char* line;
    } cases[] = {
        {"service cannot start", [](FakeScheduler& s) { s.serviceRunning = false, s.startError = EPERM; },
         "Could not start the scheduler."},
        {"service cannot be asked", [](FakeScheduler& s) { s.queryError = EACCES; }, nullptr},
        {"connect", [](FakeScheduler& s) { s.connect = 0x80040154; },
         "Cannot reach the scheduler (error 0x80040154)"},
        {"new work item", [](FakeScheduler& s) { s.newItem = 0x80070005; },
         "Cannot make the scheduled run \"Keldra #3\" (5, Input/output error)"},
        {"activate an existing item", [](FakeScheduler& s) { s.itemExists = true, s.activate = 0x8007000e; },
         "Cannot open the scheduled run \"Keldra #3\" (14, Bad address)"},
        {"create trigger", [](FakeScheduler& s) { s.createTrigger = 0x1234; },
         "Cannot set the time of the scheduled run \"Keldra #3\" (error 0x1234)"},
        {"read trigger", [](FakeScheduler& s) { s.getRecord = 0x80004005; },
         "Cannot read the time of the scheduled run \"Keldra #3\" (error 0x80004005)"},
        {"store trigger", [](FakeScheduler& s) { s.setRecord = 0x80070057; },
         "Cannot set the time of the scheduled run \"Keldra #3\" (invalid argument)"},
        {"persist interface", [](FakeScheduler& s) { s.query = 0x80004002; },
         "Cannot save the scheduled run \"Keldra #3\" (error 0x80004002)"},
        {"save", [](FakeScheduler& s) { s.save = 0x8007001c; }, "Cannot save the scheduled run \"Keldra #3\" (28, No space left on device)"},
    };
    for (const auto& c : cases) {
        FakeScheduler s;
        c.arrange(s);
        CapturedLog().clear();
        EXPECT_FALSE(Update(s)) << c.what;
        EXPECT_EQ(CapturedLog(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.what;
        // The last row fails in Save itself, and the others must stop before reaching it, so no
        // half-prepared item is stored.
        EXPECT_EQ(s.saves, 0) << c.what;
    }
}

TEST(TaskSchedulerClient, StartsAStoppedServiceFirst) {
    FakeScheduler s;
    s.serviceRunning = false;
    CapturedLog().clear();
    EXPECT_TRUE(Update(s));
    EXPECT_EQ(s.starts, 1);
    EXPECT_EQ(CapturedLog(), std::vector<std::string>{"The scheduler has been started."});
    CapturedLog().clear();
    EXPECT_TRUE(RunNow(s));
    // The count stays at 1 although RunNow uses a new client: it asks for the state first and
    // finds the service running.
    EXPECT_EQ(s.starts, 1);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST(TaskSchedulerClient, RunsOnlyASavedWorkItem) {
    FakeScheduler s;
    CapturedLog().clear();
    // Nothing has been saved yet, so Activate answers that the item is not found and Run is never
    // reached.
    EXPECT_FALSE(RunNow(s));
    EXPECT_EQ(CapturedLog(),
              std::vector<std::string>{"Cannot open the scheduled run \"Keldra #3\" (2, No such file or directory)"});
    ASSERT_TRUE(Update(s));
    CapturedLog().clear();
    EXPECT_TRUE(RunNow(s));
    EXPECT_EQ(s.runs, 1);
    // Set after a run that worked, so the failure comes from Run and not from opening the item.
    s.run = 0x80041315;
    EXPECT_FALSE(RunNow(s));
    EXPECT_EQ(CapturedLog(), std::vector<std::string>{"Cannot start the scheduled run \"Keldra #3\" (error 0x80041315)"});
}

TEST(TaskSchedulerClient, AnUnknownSchedulerSettingIsLogged) {
    CapturedLog().clear();
    // The setting's text is passed a second time so that the client can name it in the log.
    TaskSchedulerClient client(CaptureLog, MakeSchedulerBackend("at"), "at");
    EXPECT_FALSE(client.RunTask("Keldra #3"));
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_NE(CapturedLog()[0].find("\"at\""), std::string::npos);
    // The prefix without a directory gives no backend at all, while one followed by a path does.
    EXPECT_EQ(MakeSchedulerBackend("dir:"), nullptr);
    EXPECT_NE(MakeSchedulerBackend(""), nullptr);
    EXPECT_NE(MakeSchedulerBackend("dir:/x"), nullptr);
}
