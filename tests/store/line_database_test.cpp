// The line's database where it is PostgreSQL's own: the schema's versions, what a station is
// told when the server refuses it or is not there, and a lock another station holds too long.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/cli/station/log_export.h"
#include "app/cli/station/postgres_station_store.h"
#include "app/cli/station/report_output.h"
#include "app/cli/station/station_commands.h"
#include "tests/support/pg_scratch.h"
#include "tests/support/station_samples.h"

namespace vrk::test {
namespace {

using namespace cli;

// Later steps a test makes up: a table the older database does not have, and a step the
// server refuses half-way (its first statement would go through alone).
constexpr SchemaStep LATER_STEP{"CREATE TABLE later (x INTEGER);"};
constexpr SchemaStep FAILING_STEP{"CREATE TABLE half (x INTEGER); CREATE TABLE half (y INTEGER);"};

std::string schema_version(const ScratchDatabase& db) {
    PGconn* conn = PQconnectdb(db.socket_uri().c_str());
    PGresult* r = PQexec(conn, "SELECT max(version) FROM vrk_schema_version");
    std::string version = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "none";
    PQclear(r);
    PQfinish(conn);
    return version;
}

TEST(LineDatabase, UpgradesOlderSchemasReadsThemAsTheyAreAndRefusesOthers) {
    const auto now = line_schema();
    const std::span<const SchemaStep> first = now.first(1);
    const std::span<const SchemaStep> previous = now.first(now.size() - 1);
    std::vector<SchemaStep> later(now.begin(), now.end());
    later.push_back(LATER_STEP);
    std::vector<SchemaStep> failing(now.begin(), now.end());
    failing.push_back(FAILING_STEP);
    const std::string current = std::to_string(now.size());
    const std::string next = std::to_string(now.size() + 1);
    // A database as an older vrk left it, with one completed row of a unit in it, written as
    // that version wrote it (without the columns it did not have).
    const auto at = [](std::span<const SchemaStep> schema) {
        return [schema](const ScratchDatabase& db) {
            StoreError error;
            PostgresStoreSettings settings;
            settings.schema = schema;
            const auto store =
                open_postgres_station_store(db.socket_uri(), StoreAccess::station, &error, settings);
            ASSERT_TRUE(store) << error.message;
            ASSERT_EQ(db.run("INSERT INTO runs (run_key, started_at, host, operator, port, "
                             "serial_number, image, image_sha256, tool_version, result, "
                             "exit_code, message, duration_ms) VALUES ('old', "
                             "'2025-03-01T10:00:00.000Z', 'st', '', 'p', 5, 'i', 'h', '1', "
                             "'success', 0, '', 9)"),
                      "");
        };
    };
    const auto sql = [](std::string statements) {
        return [statements](const ScratchDatabase& db) { ASSERT_EQ(db.run(statements), ""); };
    };
    const auto newer = sql(
        "CREATE TABLE vrk_schema_version (version INTEGER); INSERT INTO vrk_schema_version "
        "VALUES (99)");
    struct Case {
        std::string name;
        std::function<void(const ScratchDatabase&)> make;
        std::span<const SchemaStep> schema;
        StoreAccess access;
        StoreFailure failure;
        std::string version_after;  // "none": no version table
        std::string message = {};
        int rows = 0;  // what the database held before is read back
    };
    const Case cases[] = {
        {"an empty database", [](const ScratchDatabase&) {}, now, StoreAccess::station,
         StoreFailure::none, current},
        {"version 1 brought up in one go", at(first), now, StoreAccess::station,
         StoreFailure::none, current, "", 1},
        {"the previous version brought up", at(previous), now, StoreAccess::station,
         StoreFailure::none, current, "", 1},
        {"this version brought up to a later one", at(now), later, StoreAccess::station,
         StoreFailure::none, next, "", 1},
        {"a step that fails leaves the version as it was", at(first), failing,
         StoreAccess::station, StoreFailure::io_error, "1", "already exists"},
        {"version 1 read as it is, not upgraded", at(first), now, StoreAccess::export_only,
         StoreFailure::none, "1", "", 1},
        {"this version read by a later vrk", at(now), later, StoreAccess::export_only,
         StoreFailure::none, current, "", 1},
        {"a newer vrk's", newer, now, StoreAccess::station, StoreFailure::other_version, "99",
         "newer vrk"},
        {"a newer vrk's, read", newer, now, StoreAccess::export_only, StoreFailure::other_version,
         "99", "newer vrk"},
        {"another program's tables", sql("CREATE TABLE ids (x INTEGER)"), now,
         StoreAccess::station, StoreFailure::not_a_database, "none", "not a station's"},
        {"read before any station wrote", [](const ScratchDatabase&) {}, now,
         StoreAccess::export_only, StoreFailure::not_a_database, "none", "holds no station"},
    };
    for (const Case& c : cases) {
        ScratchDatabase db;
        ASSERT_TRUE(db.ok()) << db.error();
        c.make(db);
        StoreError error;
        PostgresStoreSettings settings;
        settings.schema = c.schema;
        auto store = open_postgres_station_store(db.socket_uri(), c.access, &error, settings);
        EXPECT_EQ(error.failure, c.failure) << c.name << ": " << error.message;
        EXPECT_EQ(static_cast<bool>(store), c.failure == StoreFailure::none) << c.name;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.name << ": "
                                                                    << error.message;
        if (store) {
            // Every reader reads every column and reports, whatever the version recorded:
            // the old row has no work order and no hook.
            std::vector<RunRecord> rows;
            EXPECT_TRUE(
                store->for_each_run({}, [&](const RunRecord& r) { rows.push_back(r); }).ok())
                << c.name;
            ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.rows)) << c.name;
            for (const RunRecord& r : rows) {
                EXPECT_FALSE(r.start.lot) << c.name;
                EXPECT_FALSE(r.hook) << c.name;
            }
            ReportQuery query;
            query.by = ReportBy::lot;
            const auto report = store->report(query);
            ASSERT_TRUE(report.ok()) << c.name << ": " << report.error.message;
            EXPECT_EQ(report.value.totals.units, c.rows) << c.name;
            EXPECT_EQ(report.value.totals.passed, c.rows) << c.name;
        }
        if (store && c.access == StoreAccess::export_only) {
            // A reader writes nothing, whatever it is asked (an older version's tables refuse
            // today's row before the server's read-only mode does).
            const StoreError written = store->begin_run(a_start("new", 6));
            EXPECT_FALSE(written.ok()) << c.name;
            if (c.version_after == current) {
                EXPECT_EQ(written.failure, StoreFailure::read_only) << c.name;
            }
        }
        store.reset();
        EXPECT_EQ(schema_version(db), c.version_after) << c.name;
        if (c.name.find("fails") != std::string::npos) {  // its steps before went back with it
            EXPECT_NE(db.run("SELECT lot FROM runs"), "") << c.name;
        }
    }
}

TEST(LineDatabase, AStationTheServerRefusesIsToldWhatFailedAndNeverThePassword) {
    ScratchDatabase db;
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_EQ(db.run("CREATE ROLE line_user LOGIN PASSWORD 'right-secret';"
                     "CREATE ROLE no_rights LOGIN PASSWORD 'right-secret';"
                     "REVOKE CREATE ON SCHEMA public FROM PUBLIC"),
              "");
    const std::string tcp = db.tcp_uri("line_user");
    const std::string name = db.name();
    struct Case {
        std::string name;
        std::string uri;
        std::string password;  // PGPASSWORD, or none
        StoreFailure failure;
        std::string message;
    };
    const Case cases[] = {
        {"a password in the URI", "postgresql://line_user:right-secret@127.0.0.1/" + name, "",
         StoreFailure::cannot_open, ".pgpass"},
        {"a password as a parameter", tcp + "?password=right-secret", "",
         StoreFailure::cannot_open, "PGPASSWORD"},
        {"a URI that cannot be read", "postgresql://[::1", "", StoreFailure::cannot_open,
         "cannot be read"},
        {"no server there", "postgresql://postgres@127.0.0.1:1/" + name, "",
         StoreFailure::unreachable, "cannot be reached"},
        {"no such host", "postgresql://postgres@no-such-host.invalid/" + name, "",
         StoreFailure::unreachable, "no-such-host.invalid"},
        {"a refused password", tcp, "wrong-secret", StoreFailure::refused,
         "password authentication failed"},
        {"no password at all", tcp, "", StoreFailure::refused, "credentials"},
        {"no such database", db.tcp_uri() + "_gone", "", StoreFailure::refused,
         "no database"},
        {"a role that may not make the tables", db.tcp_uri("no_rights"), "right-secret",
         StoreFailure::refused, "run vrk program once as their owner"},
    };
    for (const Case& c : cases) {
        if (c.password.empty())
            ::unsetenv("PGPASSWORD");
        else
            ::setenv("PGPASSWORD", c.password.c_str(), 1);
        ::setenv("PGPASSFILE", "/nonexistent", 1);
        StoreError error;
        auto store = open_station_store(c.uri, StoreAccess::station, &error);
        EXPECT_FALSE(store) << c.name;
        EXPECT_EQ(error.failure, c.failure) << c.name << ": " << error.message;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.name << ": "
                                                                    << error.message;
        EXPECT_EQ(error.message.find("secret"), std::string::npos) << c.name << ": "
                                                                   << error.message;
    }
    ::unsetenv("PGPASSWORD");
    ::unsetenv("PGPASSFILE");
}

TEST(LineDatabase, AStationWaitsForAnotherStationsLockOnlyUpToItsTimeLimit) {
    ScratchDatabase db;
    ASSERT_TRUE(db.ok()) << db.error();
    PostgresStoreSettings settings;
    settings.busy_timeout_ms = 300;
    StoreError error;
    auto store =
        open_postgres_station_store(db.socket_uri(), StoreAccess::station, &error, settings);
    ASSERT_TRUE(store) << error.message;
    ASSERT_EQ(store->reserve_next(scheme("W{}"), std::nullopt, {1, "r"}).value.id, "W1");

    // Another station stopped half-way through a reservation: it holds the counter's row.
    PGconn* other = PQconnectdb(db.socket_uri().c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    PQclear(PQexec(other, "BEGIN"));
    PQclear(PQexec(other, "SELECT next_value FROM counters FOR UPDATE"));
    const StoreError held = store->reserve_next(scheme("W{}"), std::nullopt, {2, "r"}).error;
    EXPECT_EQ(held.failure, StoreFailure::busy) << held.message;
    EXPECT_NE(held.message.find("another station"), std::string::npos) << held.message;
    EXPECT_TRUE(store->bound_id(1).ok());  // reading goes on meanwhile
    PQclear(PQexec(other, "COMMIT"));
    PQfinish(other);
    EXPECT_EQ(store->reserve_next(scheme("W{}"), std::nullopt, {2, "r"}).value.id, "W2");
}

// Runs vrk import of `file` into `uri`: its exit code and what it wrote.
std::pair<int, std::string> import(const std::string& file, const std::string& uri) {
    std::FILE* out = std::tmpfile();
    const int code = run_import(ImportRequest{file, uri}, out, stderr);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return {code, text};
}

// The hook's outcome of the station's first row, brought along with it.
const HookRecord LABEL_PRINTED{"k1", "exit 0", "", "2025-03-01T10:01:00.250Z"};

TEST(LineDatabase, AStationsFileIsImportedOnceWithItsIdsAndTheLinesConflictsKept) {
    ScratchDatabase db;
    ASSERT_TRUE(db.ok()) << db.error();
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("vrk-import-" + std::to_string(::getpid()) + ".db"))
                                 .string();
    std::filesystem::remove(file);
    const IdScheme t = scheme("T{:03}");
    {
        // The station: units 1 and 2 bound T001 and T002, T003 reserved for unit 3, the
        // counter at 5 (T004 went to a fixed ID elsewhere); two rows, one never completed.
        StoreError error;
        auto station = open_station_store(file, StoreAccess::station, &error);
        ASSERT_TRUE(station) << error.message;
        ASSERT_EQ(station->reserve_next(t, std::nullopt, {1, "r1"}).value.id, "T001");
        ASSERT_TRUE(station->bind("T001", 1).ok());
        ASSERT_EQ(station->reserve_next(t, std::nullopt, {2, "r2"}).value.id, "T002");
        ASSERT_TRUE(station->bind("T002", 2).ok());
        ASSERT_TRUE(station->claim("T004", IdSource::fixed, {9, "r9"}).value.claimed);
        ASSERT_EQ(station->reserve_next(t, std::nullopt, {3, "r3"}).value.id, "T003");
        ASSERT_EQ(station->reserve_next(t, std::nullopt, {3, "r3b"}).value.id, "T005");
        ASSERT_TRUE(station->begin_run(a_start("k1", 1)).ok());
        RunEnd end;
        end.run_key = "k1";
        end.id_after = "T001";
        end.result = "success";
        ASSERT_TRUE(station->complete_run(end).ok());
        ASSERT_TRUE(station->record_hook(LABEL_PRINTED).ok());
        ASSERT_TRUE(station->begin_run(a_start("k2", 2)).ok());
    }
    StoreError error;
    auto line = open_station_store(db.socket_uri(), StoreAccess::station, &error);
    ASSERT_TRUE(line) << error.message;
    // The line gave T002 to unit 7 already.
    ASSERT_TRUE(line->claim("T002", IdSource::fixed, {7, "line"}).value.claimed);
    ASSERT_TRUE(line->bind("T002", 7).ok());

    const auto first = import(file, db.socket_uri());
    EXPECT_EQ(first.first, EXIT_FAILED) << first.second;
    EXPECT_NE(first.second.find("conflict: T002 is bound for serial number 2"), std::string::npos)
        << first.second;
    EXPECT_NE(first.second.find("2 rows (0 there already), 4 IDs"), std::string::npos)
        << first.second;
    const auto second = import(file, db.socket_uri());
    EXPECT_NE(second.second.find("0 rows (2 there already), 0 IDs (4 there already, 1 in "
                                 "conflict), 0 counters raised"),
              std::string::npos)
        << second.second;

    struct Held {
        std::string id;
        IdState state;
        std::int32_t serial;
    };
    const Held held[] = {
        {"T001", IdState::bound, 1},
        {"T002", IdState::bound, 7},  // the line's
        {"T003", IdState::reserved, 3},
        {"T004", IdState::reserved, 9},
        {"T005", IdState::reserved, 3},
    };
    for (const Held& h : held) {
        const auto found = line->id_holder(h.id).value;
        ASSERT_TRUE(found) << h.id;
        EXPECT_EQ(found->state, h.state) << h.id;
        EXPECT_EQ(found->serial_number, h.serial) << h.id;
    }
    std::vector<RunRecord> rows;
    ASSERT_TRUE(line->for_each_run({}, [&](const RunRecord& r) { rows.push_back(r); }).ok());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].start, a_start("k1", 1));
    ASSERT_TRUE(rows[0].end);
    EXPECT_EQ(rows[0].end->id_after, std::optional<std::string>("T001"));
    EXPECT_EQ(rows[0].hook, LABEL_PRINTED);
    EXPECT_FALSE(rows[1].end);
    EXPECT_FALSE(rows[1].hook);
    // The counter went past the file's: the line's next ID is after every ID the file gave.
    EXPECT_EQ(line->reserve_next(t, std::nullopt, {4, "next"}).value.id, "T006");
    std::filesystem::remove(file);
}

// What a reader wrote to a file it was given, read back.
std::string text_of(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

TEST(LineDatabase, LogAndReportReadTheLineFromDbOrVrkDbOrSayWhyNot) {
    ScratchDatabase db;
    ASSERT_TRUE(db.ok()) << db.error();
    {
        StoreError error;
        auto station = open_station_store(db.socket_uri(), StoreAccess::station, &error);
        ASSERT_TRUE(station) << error.message;
        ASSERT_TRUE(station->begin_run(a_start("k1", 41)).ok());
        RunEnd end;
        end.run_key = "k1";
        end.steps = {"success", "success", "success", "not_asked"};
        end.result = "success";
        end.duration_ms = 5000;
        ASSERT_TRUE(station->complete_run(end).ok());
    }
    const auto log = [](std::optional<std::string> uri, std::FILE* out, std::FILE* err) {
        return run_log(LogRequest{uri, {}, LogFormat::csv}, out, err);
    };
    const auto report = [](std::optional<std::string> uri, std::FILE* out, std::FILE* err) {
        ReportRequest request;
        request.db = uri;
        request.format = ReportFormat::csv;
        return run_report(request, out, err);
    };
    using Reader = std::function<int(std::optional<std::string>, std::FILE*, std::FILE*)>;
    const std::string with_password =
        "postgresql://postgres:secret@127.0.0.1/" + db.name();
    const std::string not_there = "postgresql://postgres@127.0.0.1:1/" + db.name();
    struct Case {
        std::string name;
        Reader read;
        std::optional<std::string> db;  // --db
        std::string vrk_db;             // VRK_DB, or none
        int code;
        std::string said;  // on standard output, or else on standard error
    };
    const Case cases[] = {
        {"log from --db", log, db.socket_uri(), "", 0, "WO-2025-0117"},
        {"report from --db", report, db.socket_uri(), "", 0, "total,1,1"},
        {"log from VRK_DB", log, std::nullopt, db.socket_uri(), 0, "WO-2025-0117"},
        {"report from VRK_DB", report, std::nullopt, db.socket_uri(), 0, "total,1,1"},
        {"--db before VRK_DB", report, db.socket_uri(), not_there, 0, "total,1,1"},
        {"log of a URI with a password", log, with_password, "", 2, "password"},
        {"report of a URI with a password", report, with_password, "", 2, "password"},
        {"report from VRK_DB with a password", report, std::nullopt, with_password, 2,
         "password"},
        {"report of a server not there", report, not_there, "", 5, "cannot be reached"},
    };
    for (const Case& c : cases) {
        if (c.vrk_db.empty())
            ::unsetenv("VRK_DB");
        else
            ::setenv("VRK_DB", c.vrk_db.c_str(), 1);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int code = c.read(c.db, out, err);
        const std::string written = text_of(out);
        const std::string told = text_of(err);
        EXPECT_EQ(code, c.code) << c.name << ": " << told;
        EXPECT_NE((c.code == 0 ? written : told).find(c.said), std::string::npos)
            << c.name << ": " << written << told;
        EXPECT_EQ(told.find("secret"), std::string::npos) << c.name << ": " << told;
    }
    ::unsetenv("VRK_DB");
}

}  // namespace
}  // namespace vrk::test
