// vrk program's recipe: a TOML file and the command line laid over it, every mistake refused
// before anything is opened, naming the file and the line it sits on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/cli/station/recipe.h"
#include "app/cli/station/station_commands.h"
#include "platform/sha256.h"
#include "tests/support/fakes.h"
#include "tests/support/test_environment.h"

namespace vrk::test {
namespace {

using namespace cli;

const Bytes IMAGE(3000, 0x5A);
const Bytes OTHER_IMAGE(3000, 0x33);

// A line's folder: its recipe file and the image beside it.
class RecipeFiles {
  public:
    explicit RecipeFiles(const std::string& recipe) {
        files.files["/line/app.vr4"] = IMAGE;
        files.files["/line/other.vr4"] = OTHER_IMAGE;
        files.files["/line/station.toml"] = Bytes(recipe.begin(), recipe.end());
    }

    RecipeOutcome make(std::vector<std::string> args) {
        const auto parsed = parse_command_line(args);
        EXPECT_EQ(parsed.error, "");
        return make_recipe(parsed.options, files, "/home/x/.local/share/vrk/station.db");
    }

    MemoryFileSystem files;
};

const std::vector<std::string> WITH_FILE = {"program", "--recipe", "/line/station.toml"};

std::vector<std::string> with(std::vector<std::string> more) {
    std::vector<std::string> args = WITH_FILE;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Recipe, AMistakeNamesTheFileAndLine) {
    struct Case {
        std::string recipe;
        std::string error;  // the start of the message
        std::vector<std::string> args = WITH_FILE;
    };
    const std::string image = "image = \"app.vr4\"\n";
    const Case cases[] = {
        {image + "colour = \"red\"\n", "/line/station.toml:2: unknown key 'colour'"},
        {image + "verify = \"yes\"\n", "/line/station.toml:2: verify must be true or false"},
        {image + "on_unit = \"lp | tee\"\n", "/line/station.toml:2: on_unit: "},
        {image + "on_unit = \" \"\n", "/line/station.toml:2: on_unit: "},
        {image, "--on-unit: ", with({"--on-unit", "sh -c 'unclosed"})},
        {image + "id_format = \"L{}\"\nid_start = \"1\"\n",
         "/line/station.toml:3: id_start must be a whole number"},
        // The TOML reader's words come after plain ones.
        {"image = \"app.vr4\n",
         "/line/station.toml:1: a text in quotes is not closed on its line (the closing \" is "
         "missing) (the TOML reader says: "},
        {image + "[settings\ngps = 1\n", "/line/station.toml:2: a [section] name is not closed"},
        {image + "verify true\n", "/line/station.toml:2: a setting is written as name = value"},
        {"\n\nimage = [1, 2]\n", "/line/station.toml:3: image must be a string"},
        {"image = \"missing.vr4\"\n",
         "/line/station.toml:1: the image /line/missing.vr4 does not exist"},
        {image + "image_sha256 = \"" + std::string(64, '0') + "\"\n",
         "/line/station.toml:2: the image /line/app.vr4 is not the one the recipe names: its "
         "SHA-256 is " +
             platform::sha256_hex(IMAGE)},
        {image + "image_sha256 = \"abc\"\n", "/line/station.toml:2: image_sha256 must be 64 hex"},
        {image + "id_format = \"LINE1{:05}\"\n",
         "/line/station.toml:2: id_format: the ID template 'LINE1{:05}' gives IDs longer than 8"},
        {image + "id_format = \"L 1{}\"\n",
         "/line/station.toml:2: id_format: the ID template 'L 1{}' holds a character"},
        {image + "id_format = \"S{station}{}\"\n",
         "/line/station.toml:2: id_format: the ID "
         "template 'S{station}{}' uses {station}"},
        {image + "id = \"A1\"\nid_format = \"L{}\"\n",
         "/line/station.toml:3: id and id_format cannot both be given"},
        {image + "id = \"TOOLONG12\"\n", "/line/station.toml:2: id: the ID 'TOOLONG12' is longer"},
        {image + "id_format = \"L{}\"\nid_start = -1\n",
         "/line/station.toml:3: id_start must be a whole number from 0"},
        {image + "id_start = 4\n", "/line/station.toml:2: id_start goes with id_format"},
        {image + "id = \"A1\"\n", "/line/station.toml:2: a fixed ID goes to one unit",
         with({"--port", "a", "--port", "b"})},
        {image + "[settings]\nmodem = 1\n",
         "/line/station.toml:3: unknown key 'modem' in [settings]"},
        {image + "[settings]\ngps = \"Galileo\"\n",
         "/line/station.toml:3: settings.gps: unknown value 'Galileo'"},
        {image + "[settings]\ninternal = 13\n",
         "/line/station.toml:3: settings.internal: unknown value '13'"},
        {image + "settings = 5\n", "/line/station.toml:2: settings must be a table"},
        {image + "then = \"reboot\"\n", "/line/station.toml:2: then must be \"run\""},
        {image + "lot = \"\"\n", "/line/station.toml:2: lot must be a work order's name"},
        {image + "lot = \"WO\\t1\"\n", "/line/station.toml:2: lot must be a work order's name"},
        {image + "lot = 117\n", "/line/station.toml:2: lot must be a string"},
        {image + "[checks]\nflash_type = 300\n",
         "/line/station.toml:3: checks.flash_type must be a flash type code"},
        {image + "[checks]\nmin_version = \"2.1.5\"\n",
         "/line/station.toml:3: checks.min_version must be a version"},
        {image + "[checks]\nmin_version = 2.15\n",
         "/line/station.toml:3: min_version must be a string"},
        {image + "[checks]\nserial = 1\n",
         "/line/station.toml:3: unknown key 'serial' in [checks]"},
        {"verify = false\n", "/line/station.toml: the recipe names no image"},
        {image,
         "the recipe file /line/nope.toml cannot be read",
         {"program", "--recipe", "/line/nope.toml"}},
        // The image on the command line is held to the file's SHA-256 too.
        {image + "image_sha256 = \"" + platform::sha256_hex(IMAGE) + "\"\n",
         "/line/station.toml:2: the image /line/other.vr4 is not the one",
         with({"/line/other.vr4"})},
        // The first ID is told from where the counter starts.
        {image + "id_format = \"L{:02}\"\n",
         "/line/station.toml:2: id_format: the ID template 'L{:02}' gives IDs longer than 8 "
         "characters (the first would be L10000000)",
         with({"--id-start", "10000000"})},
        {image, "--id-start goes with an ID scheme", with({"--id-start", "3"})},
        {image, "--new-id goes with an ID scheme", with({"--new-id"})},
    };
    for (const Case& c : cases) {
        RecipeFiles line(c.recipe);
        const RecipeOutcome made = line.make(c.args);
        EXPECT_FALSE(made.recipe) << c.recipe;
        EXPECT_EQ(made.result, Result::usage) << c.recipe;
        EXPECT_EQ(made.error.substr(0, c.error.size()), c.error) << c.recipe;
    }
}

TEST(Recipe, TheCommandLineOverridesTheFile) {
    const std::string recipe =
        "image = \"app.vr4\"\n"
        "image_sha256 = \"" +
        platform::sha256_hex(IMAGE) +
        "\"\n"
        "verify = false\n"
        "id_format = \"l{station}{:05}\"\n"
        "id_start = 5\n"
        "then = \"run\"\n"
        "lot = \"WO-1\"\n"
        "[settings]\n"
        "gps = \"SiRF\"\n"
        "internal = 9\n"
        "[checks]\n"
        "flash_type = 40\n"
        "min_version = \"2.1\"\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::function<void(const Recipe&)> check;
    };
    const Case cases[] = {
        {"the file alone", with({"--station-number", "1"}),
         [](const Recipe& r) {
             EXPECT_EQ(r.source, "/line/station.toml");
             EXPECT_EQ(r.image, "/line/app.vr4");
             EXPECT_EQ(r.image_sha256, platform::sha256_hex(IMAGE));
             EXPECT_EQ(r.image_size, 3000u);
             EXPECT_FALSE(r.verify);
             ASSERT_EQ(r.id_choice, IdChoice::scheme);
             EXPECT_EQ(r.scheme->text(), "L{station}{:05}");
             EXPECT_EQ(r.scheme->counter_key(), "L1{:05}");
             EXPECT_EQ(r.id_start, 5u);
             EXPECT_EQ(r.settings, (DeviceCodes{1, 9, std::nullopt}));
             EXPECT_EQ(r.then, FinalMode::run);
             EXPECT_EQ(r.checks.flash_type, 40);
             EXPECT_EQ(r.checks.min_version, 210);
             EXPECT_EQ(r.station_number, 1u);
             EXPECT_EQ(r.lot, "WO-1");
             EXPECT_EQ(r.db_path, "/home/x/.local/share/vrk/station.db");
         }},
        {"a fixed ID", with({"--id", "x1"}),
         [](const Recipe& r) {
             EXPECT_EQ(r.id_choice, IdChoice::fixed);
             EXPECT_EQ(r.fixed_id, "X1");
             EXPECT_FALSE(r.scheme);
             EXPECT_EQ(r.id_start, std::nullopt);
         }},
        {"another scheme", with({"--id-format", "Q{}", "--id-start", "9", "--new-id"}),
         [](const Recipe& r) {
             EXPECT_EQ(r.scheme->text(), "Q{}");
             EXPECT_EQ(r.id_start, 9u);
             EXPECT_TRUE(r.new_id);
         }},
        {"settings one by one",
         with({"--station-number", "1", "--set", "gps=0", "--set", "external=1"}),
         [](const Recipe& r) {
             EXPECT_EQ(r.settings, (DeviceCodes{0, 9, 1}));
         }},
        // The command line's hook over the file's, split into its words.
        {"the hook", with({"--station-number", "1", "--on-unit", "lp -d 'front desk'",
                           "--on-unit-timeout", "5"}),
         [](const Recipe& r) {
             EXPECT_EQ(r.on_unit_words, (std::vector<std::string>{"lp", "-d", "front desk"}));
             EXPECT_EQ(r.on_unit_timeout_ms, 5000u);
         }},
        {"the final mode", with({"--station-number", "1", "--then", "qb7"}),
         [](const Recipe& r) { EXPECT_EQ(r.then, FinalMode::qb7); }},
        {"the station",
         with({"--station-number", "1", "--operator", "Dana", "--db", "x.db", "--repeat", "--count",
               "4", "--max-failures", "1", "--lot", "WO-2"}),
         [](const Recipe& r) {
             EXPECT_EQ(r.operator_name, "Dana");
             EXPECT_EQ(r.lot, "WO-2");
             EXPECT_EQ(r.db_path, "x.db");
             EXPECT_TRUE(r.repeat);
             EXPECT_EQ(r.count, 4u);
             EXPECT_EQ(r.max_failures, 1u);
         }},
        {"no file",
         {"program", "/line/other.vr4", "--set", "internal=Phone"},
         [](const Recipe& r) {
             EXPECT_EQ(r.source, "");
             EXPECT_EQ(r.image, "/line/other.vr4");
             EXPECT_EQ(r.image_sha256, platform::sha256_hex(OTHER_IMAGE));
             EXPECT_TRUE(r.verify);
             EXPECT_EQ(r.id_choice, IdChoice::keep);
             EXPECT_EQ(r.settings, (DeviceCodes{std::nullopt, 4, std::nullopt}));
             EXPECT_EQ(r.then, FinalMode::none);
             EXPECT_TRUE(r.on_unit_words.empty());
             EXPECT_EQ(r.on_unit_timeout_ms, 30'000u);
         }},
    };
    for (const Case& c : cases) {
        RecipeFiles line(recipe);
        const RecipeOutcome made = line.make(c.args);
        ASSERT_TRUE(made.recipe) << c.name << ": " << made.error;
        c.check(*made.recipe);
    }
}

TEST(Recipe, TheDatabaseIsTheCommandLinesElseTheRecipesElseTheEnvironments) {
    struct Case {
        std::string name;
        std::string recipe_db;  // the recipe's db key; empty: none
        std::optional<std::string> environment;
        std::vector<std::string> more;  // on the command line
        int exit_code;
        std::string opened_or_error;  // the database opened, or a part of the error
    };
    // A mode every build's client can use: the Windows build's has no TLS and refuses
    // verify-full before anything is opened.
    const std::string line = "postgresql://vrk@line-db/vrk?sslmode=prefer";
    const Case cases[] = {
        {"the command line's", "recipe.db", "env.db", {"--db", "cli.db"}, EXIT_DATABASE,
         "cli.db"},
        {"the recipe's", "recipe.db", "env.db", {}, EXIT_DATABASE, "recipe.db"},
        {"the environment's", "", line, {}, EXIT_DATABASE, line},
        {"a line database on the command line", "", std::nullopt, {"--db", line},
         EXIT_DATABASE, line},
        {"a password in the URI", "", std::nullopt,
         {"--db", "postgresql://vrk:secret@line-db/vrk"}, EXIT_USAGE, ".pgpass"},
        {"a password in the recipe's URI", "postgres://line-db/vrk?password=secret",
         std::nullopt, {}, EXIT_USAGE, "PGPASSWORD"},
        {"a password in the environment's URI", "", "postgresql://vrk:secret@line-db/vrk", {},
         EXIT_USAGE, "service file"},
    };
    for (const Case& c : cases) {
        std::string recipe = "image = \"app.vr4\"\n";
        if (!c.recipe_db.empty()) recipe += "db = \"" + c.recipe_db + "\"\n";
        RecipeFiles files(recipe);
        set_test_environment("VRK_DB", c.environment);
        const auto parsed = parse_command_line(with(c.more));
        ASSERT_EQ(parsed.error, "") << c.name;
        std::string opened;
        const ProgramStart start =
            start_program(parsed.options, files.files, [&](const std::string& db, StoreError* e) {
                opened = db;
                *e = {StoreFailure::unreachable, "opened " + db};
                return nullptr;
            });
        set_test_environment("VRK_DB", std::nullopt);
        EXPECT_EQ(exit_code_of(start.result), c.exit_code) << c.name << ": " << start.error;
        if (c.exit_code == EXIT_DATABASE) {
            EXPECT_EQ(opened, c.opened_or_error) << c.name;
        } else {
            EXPECT_EQ(opened, "") << c.name << ": refused before anything is opened";
            EXPECT_NE(start.error.find(c.opened_or_error), std::string::npos) << start.error;
            EXPECT_EQ(start.error.find("secret"), std::string::npos) << start.error;
        }
    }
}

TEST(Recipe, AnImageNamedOnTheCommandLineIsABadImage) {
    RecipeFiles line("");
    line.files.files["/line/empty.vr4"] = {};
    const std::pair<std::string, Result> cases[] = {
        {"/line/none.vr4", Result::file_not_found},
        {"/line/empty.vr4", Result::file_empty},
    };
    for (const auto& [image, result] : cases) {
        const RecipeOutcome made = line.make({"program", image});
        EXPECT_EQ(exit_code_of(made.result), EXIT_BAD_IMAGE) << image;
        EXPECT_EQ(made.result, result) << image;
    }
}

}  // namespace
}  // namespace vrk::test
