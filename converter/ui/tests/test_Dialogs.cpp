// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"
#include "ScriptedDialogs.h"

using namespace tessaline;
using namespace tessaline::test;

// A path that is not there is never handed to the desktop: opening it fails at once.
TEST(Opening, AMissingLocalFileFailsWithoutTheDesktop) {
  QTemporaryDir dir;
  QtDialogs desktop;
  EXPECT_FALSE(desktop.openUrl(QUrl::fromLocalFile(dir.path() + "/help/index.html")));
}

// The message names what could not be opened and ends with the address to copy.
TEST(Opening, AFailureSaysWhatAndShowsTheAddress) {
  QTemporaryDir dir;
  QFile file(dir.path() + "/page.html");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ScriptedDialogs dialogs;
  dialogs.openWorks = false;
  const struct {
    QUrl url;
    const char* says;
    QString shown;
  } cases[] = {
      {QUrl("https://example.org/a?b=c"), "no web browser", "https://example.org/a?b=c"},
      {QUrl::fromLocalFile(dir.path()), "no file manager", dir.path()},
      {QUrl::fromLocalFile(file.fileName()), "no program", file.fileName()},
      {QUrl::fromLocalFile(dir.path() + "/gone.html"), "does not exist", dir.path() + "/gone.html"},
  };
  for (const auto& c : cases) {
    dialogs.messages.clear();
    EXPECT_FALSE(OpenOrShowAddress(dialogs, nullptr, c.url));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(c.says)) << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.endsWith("\n\n" + c.shown)) << dialogs.messages[0].text.toStdString();
  }
  dialogs.openWorks = true;
  dialogs.messages.clear();
  EXPECT_TRUE(OpenOrShowAddress(dialogs, nullptr, QUrl("https://example.org/")));
  EXPECT_TRUE(dialogs.messages.empty());
}
