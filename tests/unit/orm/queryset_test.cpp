// Query sets: the SQL text and arguments of every statement shape, and the fatal errors.
#include <functional>

#include "tests/unit/orm/fixture.h"

namespace tavro::orm::testing {
namespace {

using sql::Value;
using ::testing::ElementsAre;

// Every Blog column under the alias T0, in member order, without Content, which has no column.
constexpr const char* kBlogCols =
    "T0.`id`, T0.`ident`, T0.`title`, T0.`keywords`, T0.`catalog_id`, T0.`blog_content_id`, "
    "T0.`blog_content_last_update`, T0.`type`, T0.`status`, T0.`views`, T0.`created`";

class QuerySet : public OrmUnit {
 protected:
  // The one SELECT that All sends for `qs`.
  Statement Select(const QuerySeter& qs) {
    std::vector<models::Blog> list;
    EXPECT_TRUE(qs.All(&list).ok());
    auto sent = OrmUnit::Sent();
    EXPECT_EQ(sent.size(), 1u);
    // An empty Statement is returned when nothing was sent, so the checks that follow fail instead
    // of reading past the end.
    return sent.empty() ? Statement{} : sent[0];
  }
};

// All cases start from the same `blogs`, which each builder leaves unchanged. Without a limit,
// LIMIT 1000 is added. Limit(-1) drops it, but with an offset it becomes the largest unsigned
// 64-bit value, since MySQL accepts OFFSET only after LIMIT. Integer arguments of every width
// widen to int64 or uint64.
TEST_F(QuerySet, WhereOrderLimitShapes) {
  Ormer o = NewOrm();
  models::Blog model;
  auto blogs = o.QueryTable(&model);
  // The LIKE operators wrap the value in % as their name says and escape any % inside it, so "50%"
  // becomes "%50\%%"; "_" is left as it is. The i-forms use plain LIKE and the others LIKE BINARY.
  // A number becomes text, so 12 gives "%12". A Time is sent as UTC+8 text, so midnight UTC
  // becomes "2024-01-01 08:00:00", and a date string gains " 00:00:00".
  struct Case {
    QuerySeter qs;
    std::string tail;
    // in flattens scalars and lists and skips empty optionals. __ne and __nq both give != and __eq
    // gives =. isnull takes a bool to choose IS NULL or IS NOT NULL, and a null value or an empty
    // optional also gives IS NULL.
    std::vector<Value> args;
  } cases[] = {
      {blogs.Filter("Status", 1), "WHERE T0.`status` = ? LIMIT 1000", {Value(int64_t{1})}},
      {blogs.Filter("CatalogId", 3).Filter("Status", int8_t{1}),
       "WHERE T0.`catalog_id` = ? AND T0.`status` = ? LIMIT 1000",
       {Value(int64_t{3}), Value(int64_t{1})}},
      {blogs.OrderBy("-Created"), "ORDER BY T0.`created` DESC LIMIT 1000", {}},
      {blogs.OrderBy("Created", "-id"), "ORDER BY T0.`created` ASC, T0.`id` DESC LIMIT 1000", {}},
      {blogs.Limit(10, 20), "LIMIT 10 OFFSET 20", {}},
      {blogs.Limit(-1).Offset(5), "LIMIT 18446744073709551615 OFFSET 5", {}},
      {blogs.Limit(-1), "", {}},
      {blogs.Limit(uint8_t{3}), "LIMIT 3", {}},
      {blogs.Exclude("Status", 0), "WHERE NOT T0.`status` = ? LIMIT 1000", {Value(int64_t{0})}},
      {blogs.Filter("Keywords", nullptr), "WHERE T0.`keywords` IS NULL LIMIT 1000", {}},
      {blogs.Filter("Keywords", std::optional<std::string>()), "WHERE T0.`keywords` IS NULL LIMIT 1000", {}},
      {blogs.Filter("Title__icontains", "50%"), "WHERE T0.`title` LIKE ? LIMIT 1000", {Value("%50\\%%")}},
      {blogs.Filter("Title__contains", "a_b"), "WHERE T0.`title` LIKE BINARY ? LIMIT 1000", {Value("%a_b%")}},
      {blogs.Filter("Title__startswith", "x"), "WHERE T0.`title` LIKE BINARY ? LIMIT 1000", {Value("x%")}},
      {blogs.Filter("Title__iendswith", 12), "WHERE T0.`title` LIKE ? LIMIT 1000", {Value("%12")}},
      {blogs.Filter("Title__iexact", "A%"), "WHERE T0.`title` LIKE ? LIMIT 1000", {Value("A\\%")}},
      {blogs.Filter("Id__in", std::vector<int>{1, 2, 3}), "WHERE T0.`id` IN (?, ?, ?) LIMIT 1000",
       {Value(int64_t{1}), Value(int64_t{2}), Value(int64_t{3})}},
      {blogs.Filter("Id__in", 4, std::vector<std::optional<int64_t>>{5, std::nullopt}),
       "WHERE T0.`id` IN (?, ?) LIMIT 1000", {Value(int64_t{4}), Value(int64_t{5})}},
      {blogs.Filter("Views__between", 1, 9), "WHERE T0.`views` BETWEEN ? AND ? LIMIT 1000",
       {Value(int64_t{1}), Value(int64_t{9})}},
      {blogs.Filter("Views__gt", 1).Filter("views__gte", 2u).Filter("Views__lt", 3.5).Filter("Views__lte", 4),
       "WHERE T0.`views` > ? AND T0.`views` >= ? AND T0.`views` < ? AND T0.`views` <= ? LIMIT 1000",
       {Value(int64_t{1}), Value(uint64_t{2}), Value(3.5), Value(int64_t{4})}},
      {blogs.Filter("Status__ne", 1).Filter("Status__nq", 2).Filter("Status__eq", 3),
       "WHERE T0.`status` != ? AND T0.`status` != ? AND T0.`status` = ? LIMIT 1000",
       {Value(int64_t{1}), Value(int64_t{2}), Value(int64_t{3})}},
      {blogs.Filter("Keywords__isnull", true).Filter("Title__isnull", false),
       "WHERE T0.`keywords` IS NULL AND T0.`title` IS NOT NULL LIMIT 1000", {}},
      {blogs.Filter("Created__gte", At(2024, 1, 1)).Filter("Created__lt", "2024-02-01"),
       "WHERE T0.`created` >= ? AND T0.`created` < ? LIMIT 1000",
       {Value("2024-01-01 08:00:00"), Value("2024-02-01 00:00:00")}},
      {blogs.Distinct().GroupBy("CatalogId", "status"), "GROUP BY T0.`catalog_id`, T0.`status` LIMIT 1000", {}},
  };
  for (auto& c : cases) {
    auto s = Select(c.qs);
    // DISTINCT is expected only in the GroupBy case, found by its tail starting with "GROUP"
    // (rfind at 0 tests the start).
    std::string expected = std::string("SELECT ") + (c.tail.rfind("GROUP", 0) == 0 ? "DISTINCT " : "") + kBlogCols +
                           " FROM `bb_blog` T0 " + c.tail;
    EXPECT_EQ(s.query, expected);
    EXPECT_EQ(s.args, c.args) << c.tail;
  }
}

// Filter returns a new query set and leaves base as it was.
TEST_F(QuerySet, ConditionsNestAndNeverChange) {
  Ormer o = NewOrm();
  auto base = o.QueryTable("bb_blog");
  auto a = base.Filter("Status", 1);
  auto b = base.Filter("Status", 0);
  EXPECT_TRUE(base.GetCond().IsEmpty());
  EXPECT_EQ(a.GetCond().params().size(), 1u);
  EXPECT_EQ(b.GetCond().params()[0].args[0], Value(int64_t{0}));

  Condition c1 = NewCondition().And("Status", 1).Or("Views__gt", 100);
  // Conditions compose: AndCond wraps c1 in parentheses joined by AND, and OrNotCond adds "OR NOT
  // ( ... )" around the inner AndNot's own NOT. Arguments follow the order written: 3, 1, 100, 2.
  Condition c2 = NewCondition().And("CatalogId", 3).AndCond(c1).OrNotCond(NewCondition().AndNot("Type", 2));
  EXPECT_EQ(c1.params().size(), 2u);  // the receiver is never changed
  // A null condition adds nothing.
  EXPECT_EQ(NewCondition().AndCond(nullptr).IsEmpty(), true);
  auto s = Select(base.SetCond(c2));
  EXPECT_EQ(s.query, std::string("SELECT ") + kBlogCols +
                         " FROM `bb_blog` T0 WHERE T0.`catalog_id` = ? AND ( T0.`status` = ? OR T0.`views` > ? ) OR "
                         "NOT ( NOT T0.`type` = ? ) LIMIT 1000");
  EXPECT_THAT(s.args, ElementsAre(Value(int64_t{3}), Value(int64_t{1}), Value(int64_t{100}), Value(int64_t{2})));

  // An empty condition added with AndNotCond adds nothing, and the first term's OR is dropped,
  // leaving only NOT.
  auto s2 = Select(base.SetCond(NewCondition().OrNot("Status", 1).AndNotCond(NewCondition())));
  EXPECT_EQ(s2.query, std::string("SELECT ") + kBlogCols + " FROM `bb_blog` T0 WHERE NOT T0.`status` = ? LIMIT 1000");
}

// All replaces the list's contents with the rows when there are any, sets only the selected
// fields, and returns the row count. With no rows it returns 0 and leaves the list alone.
TEST_F(QuerySet, ReadingRowsIntoListsAndRecords) {
  Ormer o = NewOrm();
  auto cats = o.QueryTable(models::Catalog{});
  // The list starts with two entries so that its replacement by one row can be seen.
  std::vector<models::Catalog> list(2);
  rec().Then(MakeRows({"id"}, {{Value(9)}}));
  EXPECT_EQ(*cats.OrderBy("-DisplayOrder").All(&list, "Id"), 1);
  ASSERT_EQ(list.size(), 1u);  // replaced by the rows
  EXPECT_EQ(list[0].Id, 9);
  EXPECT_EQ(list[0].Name, "");  // fields not selected stay empty
  EXPECT_EQ(*cats.All(&list), 0);
  EXPECT_EQ(list.size(), 1u);  // no rows: the list stays as it was
  auto sent = Sent();
  EXPECT_EQ(sent[0].query, "SELECT T0.`id` FROM `bb_catalog` T0 ORDER BY T0.`display_order` DESC LIMIT 1000");
  EXPECT_TRUE(sent[0].args.empty());

  // A list of shared pointers is filled the same way, with one new record per row.
  std::vector<std::shared_ptr<models::Catalog>> refs;
  rec().Then(MakeRows({"id", "name"}, {{Value(1), Value("a")}, {Value(2), Value("b")}}));
  EXPECT_EQ(*cats.All(&refs, "id", "Name"), 2);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[1]->Name, "b");

  models::Catalog one;
  auto single = cats.Filter("Ident", "notes");
  rec().Then(MakeRows({"id"}, {{Value(4)}}));
  // One adds LIMIT 1 and, like Read, returns an error value that tests false on success. The
  // second call has no result queued and gets ErrNoRows.
  EXPECT_FALSE(single.One(&one, "Id"));
  EXPECT_EQ(one.Id, 4);
  EXPECT_EQ(single.One(&one), ErrNoRows);
  sent = Sent();
  EXPECT_EQ(sent[0].query, "SELECT T0.`id`, T0.`name` FROM `bb_catalog` T0 LIMIT 1000");
  EXPECT_EQ(sent[1].query, "SELECT T0.`id` FROM `bb_catalog` T0 WHERE T0.`ident` = ? LIMIT 1");

  // A list of another model's records is refused with a FatalError naming both types.
  std::vector<models::Blog> wrong;
  ExpectFatal([&] { (void)cats.All(&wrong); },
              "wrong object type `std::vector<models::Blog>*` for rows scan, need *[]*models::Catalog or "
              "*[]models::Catalog");
  ExpectFatal([&] { (void)cats.All(&list, "Bogus"); }, "wrong field/column name `Bogus`");
}

TEST_F(QuerySet, CountExistDeleteStatements) {
  Ormer o = NewOrm();
  auto blogs = o.QueryTable("bb_blog");
  // Count returns the first column of its one row.
  rec().Then(MakeRows({"c"}, {{Value(3)}}));
  EXPECT_EQ(*blogs.Filter("Status", 1).OrderBy("-Id").Limit(5).Count(), 3);
  rec().Then(MakeRows({"c"}, {{Value(2)}}));
  EXPECT_EQ(*blogs.GroupBy("CatalogId").Count(), 2);
  rec().Then(MakeRows({"c"}, {{Value(0)}}));
  EXPECT_FALSE(blogs.Exist());
  rec().Then(Error("Error 1146 (42S02): Table 'x.bb_blog' doesn't exist"));
  // Exist gives false both on a count of zero and when the query fails.
  EXPECT_FALSE(blogs.Exist());
  auto sent = Sent();
  EXPECT_EQ(sent[0].op, "QueryRow");
  // Count keeps the WHERE but drops ORDER BY and LIMIT. With GroupBy it counts the groups through
  // a subquery.
  EXPECT_EQ(sent[0].query, "SELECT COUNT(*) FROM `bb_blog` T0 WHERE T0.`status` = ? ");
  EXPECT_EQ(sent[1].query, "SELECT COUNT(*) FROM (SELECT COUNT(*) FROM `bb_blog` T0 GROUP BY T0.`catalog_id` ) AS T");

  // Delete: keys first, then by key; nothing matched sends only the SELECT.
  EXPECT_EQ(*blogs.Filter("Id", 5).Delete(), 0);
  // The matched keys come back as 5 and as the text "6", and both go into the DELETE as int64. The
  // first Delete had no rows queued and sent only its SELECT, hence three statements in all.
  rec().Then(MakeRows({"id"}, {{Value(5)}, {Value("6")}}));
  rec().Then(sql::ExecResult{0, 2});
  EXPECT_EQ(*blogs.Filter("Ident__in", std::vector<std::string>{"a", "b"}).Delete(), 2);
  sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].op, "Query");
  EXPECT_EQ(sent[0].query, "SELECT T0.`id` FROM `bb_blog` T0 WHERE T0.`id` = ? ");
  EXPECT_EQ(sent[1].query, "SELECT T0.`id` FROM `bb_blog` T0 WHERE T0.`ident` IN (?, ?) ");
  EXPECT_EQ(sent[2].op, "Exec");
  EXPECT_EQ(sent[2].query, "DELETE FROM `bb_blog` WHERE `id` IN (?, ?)");
  EXPECT_THAT(sent[2].args, ElementsAre(Value(int64_t{5}), Value(int64_t{6})));
  // A delete with no condition is fatal.
  ExpectFatal([&] { (void)blogs.Delete(); }, "delete operation cannot execute without condition");
}

// Every case fails with a FatalError while the statement is built or the table is looked up,
// before anything is sent. QueryTable lowercases the name it is given, as `nothing` in the message
// shows, and Limit and Offset accept only numeric types.
TEST_F(QuerySet, FatalErrorsOfConditionsAndBuilders) {
  Ormer o = NewOrm();
  auto blogs = o.QueryTable("bb_blog");
  std::vector<models::Blog> list;
  struct Case {
    std::function<void()> f;
    std::string message;
  } cases[] = {
      {[&] { (void)blogs.Filter("Id__in", std::vector<int>{}).All(&list); }, "operator `in` need at least one args"},
      {[&] { (void)blogs.Filter("Id__between", 1).All(&list); }, "operator `between` need 2 args not 1"},
      {[&] { (void)blogs.Filter("Id__gt", 1, 2).All(&list); }, "operator `gt` need 1 args not 2"},
      {[&] { (void)blogs.Filter("Id__isnull", 1).All(&list); }, "operator `isnull` need a bool value not `int64`"},
      {[&] { (void)blogs.Filter("Nope", 1).All(&list); }, "unknown field/column name `Nope`"},
      {[&] { (void)blogs.Filter("Title__foo", 1).All(&list); }, "unknown field/column name `Title__foo`"},
      {[&] { (void)blogs.Filter("Status").All(&list); }, "<Condition.And> args cannot empty"},
      {[&] { (void)blogs.Exclude("", 1); }, "<Condition.AndNot> args cannot empty"},
      {[&] { (void)NewCondition().Or("Status"); }, "<Condition.Or> args cannot empty"},
      {[&] { (void)NewCondition().OrNot("Status"); }, "<Condition.OrNot> args cannot empty"},
      {[&] { (void)blogs.Limit(1.5); }, "ToInt64 need numeric not `double`"},
      {[&] { (void)blogs.Offset(std::string("3")); }, "ToInt64 need numeric not `std::string`"},
      {[&] { (void)blogs.OrderBy("").All(&list); }, "order expression cannot be empty"},
      {[&] { (void)o.QueryTable("Nothing"); }, "<Ormer.QueryTable> table name: `nothing` not exists"},
      {[&] { (void)o.QueryTable(unitmodels::Unregistered{}); },
       "<Ormer.QueryTable> table name: `unitmodels::Unregistered` not exists"},
      {[&] { (void)blogs.Filter("Id", unitmodels::Counter{}); },
       "need a valid args value, unknown table or value `unitmodels::Counter`"},
  };
  for (auto& c : cases) ExpectFatal(c.f, c.message);
  EXPECT_TRUE(Sent().empty());  // nothing reached the database

  // A record of a registered model stands for its key.
  models::Catalog cat;
  cat.Id = 12;
  // A registered model's record, by value or by pointer, is sent as its key, 12.
  auto s = Select(blogs.Filter("CatalogId", cat).Filter("Id__in", &cat));
  EXPECT_THAT(s.args, ElementsAre(Value(int64_t{12}), Value(int64_t{12})));
}

}  // namespace
}  // namespace tavro::orm::testing
