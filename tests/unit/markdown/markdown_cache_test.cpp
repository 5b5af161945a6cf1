#include "g/markdown_cache.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "g/markdown.h"
#include "util/article_text.h"
#include "util/reading_time.h"

namespace {

std::string Doc(int i) {
  return "# Title " + std::to_string(i) + "\n\nSome *text* with `code` and a [link](/a/" + std::to_string(i) +
         ").\n\n| a | b |\n|---|---|\n| " + std::to_string(i) + " | x |\n";
}

// Kept results must be exactly what a fresh rendering gives, for the document asked for and no
// other, before and after entries are dropped for room.
TEST(MarkdownCache, AlwaysAnswersLikeAFreshRendering) {
  const std::vector<std::string> docs = {"", "plain", "# h\n\ntext", "plain ", "<script>x</script>\n\nok",
                                         std::string(1000, '*')};
  for (int round = 0; round < 2; ++round)
    for (const auto& d : docs) EXPECT_EQ(g::RenderMarkdownCached(d), g::RenderMarkdown(d)) << d;

  // What pages derive from a body comes with it, kept or not, and belongs to that body.
  const std::vector<std::string> articles = {
      "", "Intro words here.\n\n![a](/static/uploads/a.png)\n\nmore",
      "# T\n\n第一段的文字。\n\n<img src=\"x.png\">", "no image, " + std::string(3000, 'w') + " end"};
  for (int round = 0; round < 2; ++round)
    for (const auto& d : articles) {
      SCOPED_TRACE(d.substr(0, 40));
      auto body = g::RenderBodyCached(d);
      const std::string html = g::RenderMarkdown(d);
      EXPECT_EQ(body->html, html);
      EXPECT_EQ(body->readingMinutes, util::ReadingMinutes(d));
      const auto inner = util::article::BodyOf(html);
      EXPECT_EQ(body->firstParagraph, util::article::PlainText(util::article::FirstParagraph(inner)));
      EXPECT_EQ(body->firstImage, util::article::FirstImage(inner));
    }
  EXPECT_EQ(g::RenderBodyCached(articles[1])->firstImage, "/static/uploads/a.png");
  EXPECT_EQ(g::RenderBodyCached(articles[1])->firstParagraph, "Intro words here.");

  // Far more documents than the budget holds: every answer still matches its own source.
  const auto budget = g::MarkdownCacheStats().budgetBytes;
  std::size_t written = 0;
  int n = 0;
  while (written < 3 * budget) {
    std::string d = Doc(n++) + std::string(2000, 'w');
    std::string html = g::RenderMarkdownCached(d);
    ASSERT_EQ(html, g::RenderMarkdown(d));
    written += html.size();
  }
  auto stats = g::MarkdownCacheStats();
  EXPECT_LE(stats.bytes, stats.budgetBytes);
  EXPECT_GT(stats.entries, 0u);
  // Early documents were dropped, recent ones are kept; both answer correctly.
  EXPECT_EQ(g::RenderMarkdownCached(Doc(0) + std::string(2000, 'w')), g::RenderMarkdown(Doc(0) + std::string(2000, 'w')));
  EXPECT_EQ(g::RenderMarkdownCached(Doc(n - 1) + std::string(2000, 'w')),
            g::RenderMarkdown(Doc(n - 1) + std::string(2000, 'w')));
}

TEST(MarkdownCache, ConcurrentReadersGetTheirOwnDocuments) {
  std::vector<std::string> docs;
  for (int i = 0; i < 40; ++i) docs.push_back(Doc(1000 + i));
  std::vector<std::string> want;
  for (const auto& d : docs) want.push_back(g::RenderMarkdown(d));
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 400; ++k) {
        std::size_t i = static_cast<std::size_t>((k * 7 + t) % 40);
        if (g::RenderMarkdownCached(docs[i]) != want[i]) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
