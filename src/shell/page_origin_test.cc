#include "shell/page_origin.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/embedded_interface.h"

namespace zelk {
namespace {

AppContext built_context() {
  auto made = build_app_context(embedded_interface());
  // On failure this records a test error and goes on with an empty context, so the later
  // assertions still report.
  EXPECT_TRUE(made) << made.error();
  return made ? std::move(*made) : AppContext{};
}

struct Navigation {
  const char* uri;
  bool release;  // allowed when the page is the embedded one
  bool dev;      // allowed when the page comes from the development server
};

TEST(PageSource, OnlyTheDevelopmentBuildGoesToTheDevelopmentServer) {
  const AppContext context = built_context();
  const auto release = page_source(context, false);
  const auto dev = page_source(context, true);
  ASSERT_TRUE(release);
  ASSERT_TRUE(dev) << dev.error();
  EXPECT_EQ(release->start_uri, "zelk://localhost/index.html");
  EXPECT_EQ(dev->start_uri, "http://127.0.0.1:1450/");
  EXPECT_EQ(dev->origin.text(), "http://127.0.0.1:1450");

  const Navigation cases[] = {
      {"zelk://localhost/index.html", true, true},
      {"zelk://localhost/assets/index.js", true, true},
      {"http://127.0.0.1:1450/", false, true},
      {"http://127.0.0.1:1450/src/main.tsx?t=1", false, true},
      {"http://127.0.0.1:1451/", false, false},
      {"http://localhost:1450/", false, false},
      {"https://127.0.0.1:1450/", false, false},
      {"http://user@127.0.0.1:1450/", false, false},
      {"zelk://user@localhost/index.html", false, false},
      {"zelk://localhost:80/index.html", false, false},
      {"zelk://elsewhere/index.html", false, false},
      {"https://example.com/", false, false},
      {"not a uri", false, false},
      {nullptr, false, false},
  };
  for (const Navigation& c : cases) {
    // A null uri cannot be streamed into the failure message, so "(none)" takes its place.
    const std::string shown = c.uri ? c.uri : "(none)";
    EXPECT_EQ(navigation_allowed(*release, c.uri), c.release) << shown;
    EXPECT_EQ(navigation_allowed(*dev, c.uri), c.dev) << shown;
  }
}

TEST(PageSource, RefusesADevelopmentServerOffThisComputer) {
  AppContext context = built_context();
  // These fail on the host, the scheme, user information, a non-http scheme and unparsable text,
  // in that order.
  for (const char* url : {"http://example.com:1450/", "https://127.0.0.1:1450/",
                          "http://user@127.0.0.1:1450/", "zelk://localhost/", "nonsense"}) {
    context.dev_url = url;
    const auto source = page_source(context, true);
    ASSERT_FALSE(source) << url;
    EXPECT_EQ(source.error(),
              std::string("the development server ") + url + " is not a loopback http address");
    // The embedded page never depends on the development server's address.
    EXPECT_TRUE(page_source(context, false)) << url;
  }
  // The IPv6 loopback is accepted, and its origin text and navigation both need the bracketed
  // form.
  context.dev_url = "http://[::1]:1450/";
  const auto source = page_source(context, true);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->origin.text(), "http://[::1]:1450");
  EXPECT_TRUE(navigation_allowed(*source, "http://[::1]:1450/index.html"));
}

}  // namespace
}  // namespace zelk
