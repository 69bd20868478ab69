// A line database's URI is refused before any connection when it asks for TLS that this
// build's libpq cannot give (the Windows build's is made without OpenSSL): libpq would fail
// only at the connection, with words that do not say what to do instead. Runs on both builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/cli/station/postgres_station_store.h"
#include "tests/support/test_environment.h"

namespace vrk::test {
namespace {

using cli::line_uri_problem_for;

// Clears PGSSLMODE for a case and puts back what the test process had.
class SslModeVariable {
  public:
    explicit SslModeVariable(const std::optional<std::string>& value) {
        if (const char* had = std::getenv("PGSSLMODE")) had_ = had;
        set_test_environment("PGSSLMODE", value);
    }
    ~SslModeVariable() { set_test_environment("PGSSLMODE", had_); }
    SslModeVariable(const SslModeVariable&) = delete;
    SslModeVariable& operator=(const SslModeVariable&) = delete;

  private:
    std::optional<std::string> had_;
};

struct TlsCase {
    const char* name;
    std::string uri;
    std::optional<std::string> pgsslmode;  // the environment's, nullopt: not set
    bool client_has_tls;
    const char* refused_mode;  // the mode the message names; nullptr: accepted
};

TEST(LineUri, AModeThatNeedsTlsIsRefusedByAClientWithoutIt) {
    const std::string uri = "postgresql://vrk@line-db/line";
    const std::string kv = "host=line-db user=vrk dbname=line";
    const TlsCase cases[] = {
        {"uri disable", uri + "?sslmode=disable", {}, false, nullptr},
        {"uri allow", uri + "?sslmode=allow", {}, false, nullptr},
        {"uri prefer", uri + "?sslmode=prefer", {}, false, nullptr},
        {"uri no mode", uri, {}, false, nullptr},
        {"uri require", uri + "?sslmode=require", {}, false, "require"},
        {"uri verify-ca", uri + "?sslmode=verify-ca&sslrootcert=ca.crt", {}, false, "verify-ca"},
        {"uri verify-full", uri + "?connect_timeout=5&sslmode=verify-full", {}, false,
         "verify-full"},
        {"uri requiressl", uri + "?requiressl=1", {}, false, "require"},
        {"uri requiressl=0", uri + "?requiressl=0", {}, false, nullptr},
        {"uri socket require", "postgresql:///line?host=/run/pg&sslmode=require", {}, false,
         "require"},
        {"kv disable", kv + " sslmode=disable", {}, false, nullptr},
        {"kv prefer", kv + " sslmode=prefer", {}, false, nullptr},
        {"kv require", kv + " sslmode=require", {}, false, "require"},
        {"kv verify-ca", kv + " sslmode='verify-ca'", {}, false, "verify-ca"},
        {"kv verify-full", "sslmode=verify-full " + kv, {}, false, "verify-full"},
        // libpq takes PGSSLMODE when the URI names no mode, and only then.
        {"env require", uri, "require", false, "require"},
        {"env verify-full", kv, "verify-full", false, "verify-full"},
        {"env prefer", uri, "prefer", false, nullptr},
        {"uri beats env", uri + "?sslmode=disable", "verify-full", false, nullptr},
        {"uri beats env, refused", uri + "?sslmode=verify-ca", "disable", false, "verify-ca"},
        // A client with TLS connects with every mode.
        {"tls require", uri + "?sslmode=require", {}, true, nullptr},
        {"tls verify-full", kv + " sslmode=verify-full", {}, true, nullptr},
        {"tls env verify-ca", uri, "verify-ca", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SslModeVariable variable(c.pgsslmode);
        const auto problem = line_uri_problem_for(c.uri, c.client_has_tls);
        if (c.refused_mode == nullptr) {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find(std::string("sslmode=") + c.refused_mode + ":"),
                  std::string::npos)
            << *problem;
        // What to do instead: a mode that works, a tunnel, or the build with TLS.
        EXPECT_NE(problem->find("sslmode=prefer"), std::string::npos) << *problem;
        EXPECT_NE(problem->find("tunnel"), std::string::npos) << *problem;
        EXPECT_NE(problem->find("Linux build"), std::string::npos) << *problem;
    }
}

// The refusals that come first: a password, or a URI libpq cannot read, whatever the mode.
TEST(LineUri, APasswordOrAnUnreadableUriIsRefusedBeforeTheMode) {
    SslModeVariable variable(std::nullopt);
    struct Case {
        std::string uri;
        const char* says;
    } const cases[] = {
        {"postgresql://vrk:secret@line-db/line?sslmode=require", "holds a password"},
        {"host=line-db password=secret sslmode=verify-full", "holds a password"},
        {"postgresql://line-db/line?sslmode=require&nosuchoption=1", "cannot be read"},
        {"host=line-db sslmode='require", "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        for (const bool tls : {false, true}) {
            const auto problem = line_uri_problem_for(c.uri, tls);
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
        }
    }
}

// This build's client: the Windows build's libpq has no TLS, Debian's for Linux has it (CMake
// says which it linked), and the refusal that vrk applies follows the client.
TEST(LineUri, ThisBuildRefusesTlsOnlyWithoutIt) {
    SslModeVariable variable(std::nullopt);
    EXPECT_EQ(cli::line_client_has_tls(), VRK_LINE_CLIENT_HAS_TLS != 0);
    EXPECT_EQ(cli::line_uri_problem("postgresql://vrk@line-db/line?sslmode=verify-full")
                  .has_value(),
              !cli::line_client_has_tls());
    EXPECT_EQ(cli::line_uri_problem("postgresql://vrk@line-db/line?sslmode=prefer"),
              std::nullopt);
}

}  // namespace
}  // namespace vrk::test
