// The model registry: names, tags, kinds, keys, expected schema, and the registration failures
// that end the process. Nothing here bootstraps the registry except inside death tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "tavro/logs/log.h"
#include "tests/unit/orm/blog_models.h"

namespace kinds {
using tavro::orm::Time;
// Holds a spread of member types and tags; EveryKindOfTheKindTable checks the field kind and the
// column each of them yields.
struct AllKinds {
  long long Id = 0;
  bool B = false;
  std::string Vc, Ch, Tx, Js, Jb;
  Time Dt{}, D{};
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
  unsigned long long Uw = 0;
  float F32 = 0;
  double F64 = 0, Dec = 0;
  std::optional<int64_t> NI;
  std::optional<double> NF;
  std::optional<bool> NB;
  std::optional<std::string> NS;
  // Tags are keyed by member name in the semicolon-separated form parseStructTag reads. Some of
  // them have no effect, as the column checks show: type(TEXT) on Vc and the default on Dt.
  // type(text) on Tx turns the field into a text field, which clears its index and unique.
  static tavro::orm::Tags OrmTags() {
    return {{"Ch", "type(char);size(10)"}, {"Tx", "type(text);index;unique"}, {"Js", "type(json)"},
            {"Jb", "type(jsonb)"},        {"D", "type(date)"},              {"Dec", "digits(10);decimals(3)"},
            {"Vc", "type(TEXT);Null;column(vc_col)"}, {"I64", "index;default(7)"}, {"B", "default(true)"},
            {"Dt", "auto_now;default(2020)"}};
  }
};
BOOST_DESCRIBE_STRUCT(AllKinds, (), (Id, B, Vc, Ch, Tx, Js, Jb, Dt, D, I8, I16, I32, I64, U8, U16, U32, U64, Uw, F32,
                                     F64, Dec, NI, NF, NB, NS))

struct Stamp {
  std::string Note;
};
BOOST_DESCRIBE_STRUCT(Stamp, (), (Note))
// A described base is an embedded record: its fields come first.
struct Named : Stamp {
  // ID snakes to i_d. Lower-cased it reads id, and as an unsigned 32-bit member it is taken as the
  // automatic key.
  uint32_t ID = 0;
  std::string Title;
  // Replaces the table name derived from the type; the registration prefix is still added, giving
  // k_named_things.
  std::string TableName() const { return "named_things"; }
  // Groups may mix field and column names: Title is a field name and note a column name, and both
  // resolve to the columns title and note.
  std::vector<std::vector<std::string>> TableIndex() const { return {{"Title", "note"}}; }
  std::vector<std::vector<std::string>> TableUnique() const { return {{"ID", "Title"}}; }
};
// Naming Stamp as a base makes Note an embedded field placed before ID and Title, reached through
// the field index path {0, 0}.
BOOST_DESCRIBE_STRUCT(Named, (Stamp), (ID, Title))
}  // namespace kinds

namespace other {
// Shares its short name with models::Catalog, so under the bb_ prefix it asks for bb_catalog, a
// table already taken; the repeated-table death test relies on this.
struct Catalog {
  int64_t Id = 0;
};
BOOST_DESCRIBE_STRUCT(Catalog, (), (Id))
}  // namespace other

namespace tavro::orm {
namespace {

// Registers once per process through a function-local static, which C++ initialises on the first
// call only. Each test calls this rather than registering itself, so test order does not matter
// and no repeat-registration failure occurs. The k_ prefix gives the kinds models their k_ tables.
void RegisterAll() {
  static bool once = [] {
    models::RegisterBlogModels();
    RegisterModelWithPrefix("k_", kinds::AllKinds{}, kinds::Named{});
    return true;
  }();
  (void)once;
}

// Each upper-case letter starts an underscore-separated word, every letter in a run of capitals
// included: ID gives i_d and HTMLContent gives h_t_m_l_content. A leading underscore is kept, and
// no separator is put before the first letter.
TEST(SnakeString, EveryUpperCaseLetterStartsAWord) {
  std::pair<const char*, const char*> cases[] = {
      {"Blog", "blog"}, {"BlogContent", "blog_content"}, {"CatalogId", "catalog_id"}, {"ImgUrl", "img_url"},
      {"BlogContentLastUpdate", "blog_content_last_update"}, {"ID", "i_d"}, {"HTMLContent", "h_t_m_l_content"},
      {"_Private", "_private"}, {"bb_blog", "bb_blog"}, {"A", "a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(snakeString(in), out) << in;
}

TEST(ParseStructTag, FlagsAndParametersWithTheirCase) {
  // The debug log goes to a string stream only while parsing, so the warning can be checked; it is
  // then put back on standard output for later tests.
  std::ostringstream log;
  DebugLog().SetOutput(&log);
  // Empty entries and surrounding spaces are skipped, and option names are matched regardless of
  // case. The unknown flag whatever is logged, but the unknown parameter bogus(1) is not.
  StructTag t = parseStructTag(" Null ;;size(20); type(TEXT) ;Column(My_Col);whatever;bogus(1);default(a b)");
  DebugLog().SetOutput(&std::cout);
  EXPECT_TRUE(t.attrs.count("null"));
  EXPECT_EQ(t.tags["size"], "20");
  EXPECT_EQ(t.tags["type"], "TEXT");     // values keep their case
  EXPECT_EQ(t.tags["column"], "My_Col");  // option names do not matter
  EXPECT_EQ(t.tags["default"], "a b");
  EXPECT_FALSE(t.tags.count("bogus"));  // unknown parameters are dropped silently
  // Exactly one line is expected: the [ORM] prefix, a date and time, and the flag name.
  EXPECT_THAT(log.str(), ::testing::MatchesRegex(R"(\[ORM\][0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} unsupport orm tag whatever)" "\n"));
}

TEST(Registry, BlogModelsGetTheirTablesKindsAndKeys) {
  RegisterAll();
  auto orders = modelOrders();
  // The blog models are registered before the kinds models, so they fill the first three places.
  ASSERT_GE(orders.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(orders.begin(), orders.begin() + 3),
            (std::vector<std::string>{"bb_catalog", "bb_blog", "bb_blog_content"}));
  const ModelInfo* blog = modelByType(typeid(models::Blog));
  ASSERT_NE(blog, nullptr);
  EXPECT_EQ(blog->table, "bb_blog");
  EXPECT_EQ(blog->name, "Blog");
  EXPECT_EQ(blog->fullName, "models::Blog");
  EXPECT_EQ(modelByTable("bb_blog"), blog);
  EXPECT_EQ(modelByFullName("models::Blog"), blog);
  EXPECT_EQ(blog->fields.dbcols,
            (std::vector<std::string>{"id", "ident", "title", "keywords", "catalog_id", "blog_content_id",
                                      "blog_content_last_update", "type", "status", "views", "created"}));
  EXPECT_EQ(blog->fields.pk->name, "Id");
  EXPECT_TRUE(blog->fields.pk->auto_);
  // GetByAny accepts a field name, a lower-cased field name such as catalogid, or a column name.
  // GetByName takes field names only, so a column name yields null.
  EXPECT_EQ(blog->fields.GetByAny("Content"), nullptr);  // "-": not a field at all
  EXPECT_EQ(blog->fields.GetByAny("catalogid")->name, "CatalogId");
  EXPECT_EQ(blog->fields.GetByAny("blog_content_id")->name, "BlogContentId");
  EXPECT_EQ(blog->fields.GetByName("catalog_id"), nullptr);
  EXPECT_EQ(blog->fields.GetByAny("Type")->fieldType, TypeBitField);
  EXPECT_EQ(blog->fields.GetByAny("Created")->fieldType, TypeDateTimeField);  // type(datetime) changes nothing
  EXPECT_TRUE(blog->fields.GetByAny("Created")->autoNowAdd);
  EXPECT_EQ(modelByType(typeid(models::Catalog))->fields.GetByAny("DisplayOrder")->fieldType, TypeIntegerField);
  EXPECT_EQ(modelByType(typeid(models::BlogContent))->fields.GetByAny("Content")->fieldType, TypeTextField);
}

TEST(Registry, ExpectedSchemaOfTheBlogTables) {
  RegisterAll();
  // The table statement comes first, followed by one statement per index.
  auto blog = getDbCreateSQL(*modelByType(typeid(models::Blog)));
  ASSERT_EQ(blog.size(), 2u);
  EXPECT_EQ(blog[0],
            "CREATE TABLE IF NOT EXISTS `bb_blog` (\n"
            "    `id` bigint AUTO_INCREMENT NOT NULL PRIMARY KEY,\n"
            "    `ident` varchar(255) NOT NULL DEFAULT '' UNIQUE,\n"
            "    `title` varchar(255) NOT NULL DEFAULT '',\n"
            "    `keywords` varchar(255),\n"
            "    `catalog_id` bigint NOT NULL DEFAULT 0,\n"
            "    `blog_content_id` bigint NOT NULL DEFAULT 0 UNIQUE,\n"
            "    `blog_content_last_update` bigint NOT NULL DEFAULT 0,\n"
            "    `type` tinyint NOT NULL DEFAULT 0,\n"
            "    `status` tinyint NOT NULL DEFAULT 0,\n"
            "    `views` bigint NOT NULL DEFAULT 0,\n"
            "    `created` datetime NOT NULL\n"
            ") ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci");
  // The index name joins the table and the column: bb_blog and catalog_id give bb_blog_catalog_id.
  EXPECT_EQ(blog[1], "CREATE INDEX `bb_blog_catalog_id` ON `bb_blog` (`catalog_id`)");
  auto catalog = getDbCreateSQL(*modelByType(typeid(models::Catalog)));
  EXPECT_THAT(catalog[0], ::testing::HasSubstr("    `display_order` integer NOT NULL DEFAULT 0,\n"));
  auto content = getDbCreateSQL(*modelByType(typeid(models::BlogContent)));
  EXPECT_THAT(content[0], ::testing::HasSubstr("    `content` longtext NOT NULL\n"));
}

TEST(Registry, EveryKindOfTheKindTable) {
  RegisterAll();
  const ModelInfo* mi = modelByType(typeid(kinds::AllKinds));
  ASSERT_NE(mi, nullptr);
  std::pair<const char*, int> expected[] = {
      {"Id", TypeIntegerField},        {"B", TypeBooleanField},
      {"Vc", TypeVarCharField},        {"Ch", TypeCharField},
      {"Tx", TypeTextField},           {"Js", TypeJSONField},
      {"Jb", TypeJsonbField},          {"Dt", TypeDateTimeField},
      {"D", TypeDateField},            {"I8", TypeBitField},
      {"I16", TypeSmallIntegerField},  {"I32", TypeIntegerField},
      {"I64", TypeBigIntegerField},    {"U8", TypePositiveBitField},
      {"U16", TypePositiveSmallIntegerField}, {"U32", TypePositiveIntegerField},
      {"U64", TypePositiveBigIntegerField},   {"Uw", TypePositiveIntegerField},
      {"F32", TypeFloatField},         {"F64", TypeFloatField},
      {"Dec", TypeDecimalField},       {"NI", TypeBigIntegerField},
      {"NF", TypeFloatField},          {"NB", TypeBooleanField},
      {"NS", TypeVarCharField},
  };
  for (auto [name, kind] : expected) {
    FieldInfo* f = mi->fields.GetByName(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->fieldType, kind) << name;
  }
  EXPECT_TRUE(mi->fields.pk->auto_);  // "Id" of the word-size integer
  // Gives the single column definition that getDbCreateSQL puts inside CREATE TABLE.
  auto col = [&](const char* name) { return getColumnDefinition(*mi->fields.GetByName(name)); };
  EXPECT_EQ(col("Id"), "`id` integer AUTO_INCREMENT NOT NULL PRIMARY KEY");
  EXPECT_EQ(col("B"), "`b` bool NOT NULL DEFAULT true");
  EXPECT_EQ(col("Vc"), "`vc_col` varchar(255)");  // "Null" accepted, "type(TEXT)" ignored
  EXPECT_EQ(col("Ch"), "`ch` char(10) NOT NULL DEFAULT ''");
  EXPECT_EQ(col("Tx"), "`tx` longtext NOT NULL");  // text clears index and unique
  EXPECT_EQ(col("Js"), "`js` varchar(255) NOT NULL DEFAULT '{}'");
  EXPECT_EQ(col("Dt"), "`dt` datetime NOT NULL");  // timestamps drop their default
  EXPECT_TRUE(mi->fields.GetByName("Dt")->autoNow);
  EXPECT_EQ(col("D"), "`d` date NOT NULL");
  EXPECT_EQ(col("I64"), "`i64` bigint NOT NULL DEFAULT 7");
  EXPECT_EQ(col("U8"), "`u8` tinyint unsigned NOT NULL DEFAULT 0");
  EXPECT_EQ(col("F32"), "`f32` double precision NOT NULL DEFAULT 0");
  EXPECT_EQ(col("Dec"), "`dec` numeric(10, 3) NOT NULL DEFAULT 0");
  // NS becomes n_s because each capital starts a word.
  EXPECT_EQ(col("NS"), "`n_s` varchar(255) NOT NULL DEFAULT ''");
  auto all = getDbCreateSQL(*mi);
  // The index from I64's tag comes last, named from the prefixed table k_ plus all_kinds and the
  // column i64.
  EXPECT_EQ(all.back(), "CREATE INDEX `k_all_kinds_i64` ON `k_all_kinds` (`i64`)");
}

TEST(Registry, EmbeddedBasesTableMethodsAndTheIdRule) {
  RegisterAll();
  const ModelInfo* mi = modelByType(typeid(kinds::Named));
  ASSERT_NE(mi, nullptr);
  EXPECT_EQ(mi->table, "k_named_things");
  EXPECT_EQ(mi->fields.dbcols, (std::vector<std::string>{"note", "i_d", "title"}));
  // An embedded field's full name runs through the declaring type, then the base, then the member.
  EXPECT_EQ(mi->fields.GetByName("Note")->fullName, "kinds::Named.Stamp.Note");
  EXPECT_EQ(mi->fields.GetByName("Note")->fieldIndex, (std::vector<int>{0, 0}));
  EXPECT_EQ(mi->fields.pk->name, "ID");  // lower-cased "id", unsigned 32-bit: automatic key
  auto sql = getDbCreateSQL(*mi);
  ASSERT_EQ(sql.size(), 2u);
  EXPECT_THAT(sql[0], ::testing::HasSubstr("    UNIQUE (`i_d`, `title`)\n"));
  // The TableIndex group resolves to the columns title and note in its own order, and the index is
  // named after them.
  EXPECT_EQ(sql[1], "CREATE INDEX `k_named_things_title_note` ON `k_named_things` (`title`, `note`)");
}

// Failures of declarations print on standard output (redirected here so the check sees it) and
// exit with status 2.
#define EXPECT_EXIT2(statement, text)                                                                       \
  EXPECT_EXIT(                                                                                              \
      {                                                                                                     \
        dup2(2, 1);                                                                                         \
        statement;                                                                                          \
      },                                                                                                    \
      ::testing::ExitedWithCode(2), ::testing::HasSubstr(text))

// Each of the structs below is wrong in one way and is registered only inside a death test, never
// in the shared registry.
struct TextId {
  std::string Id;
};
BOOST_DESCRIBE_STRUCT(TextId, (), (Id))
struct NoKey {
  // An int16 Id is not taken as the default key, so this model ends up with none.
  int16_t Id = 0;
  int32_t Other = 0;
};
BOOST_DESCRIBE_STRUCT(NoKey, (), (Id, Other))
struct AutoText {
  int64_t Id = 0;
  std::string Name;
  // auto on a string member.
  static Tags OrmTags() { return {{"Name", "auto"}}; }
};
BOOST_DESCRIBE_STRUCT(AutoText, (), (Id, Name))
struct AutoSmall {
  int16_t Key = 0;
  // auto on an int16 key, which is not among the integer types allowed for an automatic key.
  static Tags OrmTags() { return {{"Key", "auto"}}; }
};
BOOST_DESCRIBE_STRUCT(AutoSmall, (), (Key))
struct Unsupported {
  int64_t Id = 0;
  // std::vector<int> maps to no column kind.
  std::vector<int> List;
};
BOOST_DESCRIBE_STRUCT(Unsupported, (), (Id, List))
struct BadSize {
  int64_t Id = 0;
  std::string Name;
  // size needs a number.
  static Tags OrmTags() { return {{"Name", "size(big)"}}; }
};
BOOST_DESCRIBE_STRUCT(BadSize, (), (Id, Name))
struct BadDefault {
  int64_t Id = 0;
  int8_t Small = 0;
  // 300 lies outside the int8_t range of -128 to 127, so the default cannot be parsed for Small.
  static Tags OrmTags() { return {{"Small", "default(300)"}}; }
};
BOOST_DESCRIBE_STRUCT(BadDefault, (), (Id, Small))
struct Related {
  int64_t Id = 0;
  int64_t Owner = 0;
  // fk is an accepted rel value, but relation fields are refused outright.
  static Tags OrmTags() { return {{"Owner", "rel(fk)"}}; }
};
BOOST_DESCRIBE_STRUCT(Related, (), (Id, Owner))
struct BadRel {
  int64_t Id = 0;
  int64_t Owner = 0;
  // many is not among the accepted rel values.
  static Tags OrmTags() { return {{"Owner", "rel(many)"}}; }
};
BOOST_DESCRIBE_STRUCT(BadRel, (), (Id, Owner))
struct TwoKeys {
  int64_t A = 0, B = 0;
  // The second pk tag is the one that fails, so the message names B.
  static Tags OrmTags() { return {{"A", "pk"}, {"B", "pk"}}; }
};
BOOST_DESCRIBE_STRUCT(TwoKeys, (), (A, B))
struct SameColumn {
  int64_t Id = 0;
  std::string Name, Other;
  // Name already snakes to the column name, so column(name) on Other collides with it.
  static Tags OrmTags() { return {{"Other", "column(name)"}}; }
};
BOOST_DESCRIBE_STRUCT(SameColumn, (), (Id, Name, Other))
struct BadDigits {
  int64_t Id = 0;
  double Price = 0;
  // Digits of 1000 are rejected, and the message reports them together with the decimals.
  static Tags OrmTags() { return {{"Price", "digits(1000);decimals(2)"}}; }
};
BOOST_DESCRIBE_STRUCT(BadDigits, (), (Id, Price))

TEST(RegistryDeathTest, DeclarationFailuresExitWithStatusTwo) {
  using tavro::orm::RegisterModelWithPrefix;
  // Each EXPECT_EXIT2 runs its statement in a child process, so failed registrations leave this
  // process's registry untouched. The message names the type by its demangled name, anonymous
  // namespace included.
  EXPECT_EXIT2(RegisterModelWithPrefix("", TextId{}),
               "<orm.RegisterModel> `tavro::orm::(anonymous namespace)::TextId` needs a primary key field, default is to use 'id' if not set\n");
  EXPECT_EXIT2(RegisterModelWithPrefix("", NoKey{}), "needs a primary key field");
  EXPECT_EXIT2(RegisterModelWithPrefix("", AutoText{}),
               "field: tavro::orm::(anonymous namespace)::AutoText.Name, non-integer type cannot set auto\n");
  EXPECT_EXIT2(RegisterModelWithPrefix("", AutoSmall{}),
               "AutoSmall.Key, auto primary key only support int, int32, int64, uint, uint32, uint64 but found `int16`");
  EXPECT_EXIT2(RegisterModelWithPrefix("", Unsupported{}), "Unsupported.List, unsupport field type std::vector<int>, may be miss setting tag");
  EXPECT_EXIT2(RegisterModelWithPrefix("", BadSize{}), "BadSize.Name, wrong size value `big`");
  EXPECT_EXIT2(RegisterModelWithPrefix("", BadDefault{}),
               "BadDefault.Small, wrong tag format: `default:\"300\"`, strconv.ParseInt: parsing \"300\": value out of range");
  EXPECT_EXIT2(RegisterModelWithPrefix("", Related{}), "Related.Owner, relation fields are not supported: rel(fk)");
  EXPECT_EXIT2(RegisterModelWithPrefix("", BadRel{}),
               "BadRel.Owner, wrong tag format: `rel:\"many\"`, rel only allow these value: fk, one, m2m");
  EXPECT_EXIT2(RegisterModelWithPrefix("", TwoKeys{}), "TwoKeys.B, one model must have one pk field only");
  EXPECT_EXIT2(RegisterModelWithPrefix("", SameColumn{}), "SameColumn.Other, duplicate column name: name");
  EXPECT_EXIT2(RegisterModelWithPrefix("", BadDigits{}), "BadDigits.Price, wrong digits/decimals value 1000/2");
}

TEST(RegistryDeathTest, RepeatedModelsAndTablesExitWithStatusTwo) {
  // The shared registrations must be in place: Blog is already registered, and other::Catalog maps
  // to the taken table bb_catalog.
  RegisterAll();
  EXPECT_EXIT2(RegisterModelWithPrefix("bb_", models::Blog{}),
               "<orm.RegisterModel> model `models::Blog` repeat register, must be unique\n");
  EXPECT_EXIT2(RegisterModelWithPrefix("bb_", other::Catalog{}),
               "<orm.RegisterModel> table name `bb_catalog` repeat register, must be unique\n");
}

TEST(RegistryDeathTest, BootstrapNeedsTheDefaultAlias) {
  RegisterAll();
  // BootStrap requires an alias named default, and none is registered in this process at this
  // point.
  EXPECT_EXIT2(BootStrap(), "must have one register DataBase alias named `default`\n");
}

// The bootstrap runs on a request thread while other requests are being served: the process must
// end with status 2 and its logs written out, without running exit handlers or static destructors
// under the live threads (an exit handler here stands for them and would change the status).
TEST(RegistryDeathTest, BootstrapFromAServingThreadEndsAtOnce) {
  RegisterAll();
  // The child must end with status 2 while its serving threads still run, and its output must
  // include serving thread 3's queued line. So the failing bootstrap has to flush the asynchronous
  // log before ending, and the stop and join steps after it are never reached.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        std::atexit([] { std::_Exit(3); });
        logs::Async();
        std::atomic<bool> stop{false};
        std::atomic<int> busy{0};
        std::vector<std::thread> serving;
        for (int i = 0; i < 4; ++i) {
          // Four threads keep reading the registry until stopped, standing for requests in flight.
          // Each first queues a log line and then raises busy, so bootstrap starts only once all
          // four lines are queued.
          serving.emplace_back([&stop, &busy, i] {
            logs::Info("serving thread %d is busy", i);  // queued for the log's writer task
            ++busy;
            while (!stop) {
              (void)modelByTable("bb_blog");
              std::this_thread::yield();
            }
          });
        }
        while (busy < 4) std::this_thread::yield();
        std::thread([] { BootStrap(); }).join();
        stop = true;
        for (auto& t : serving) t.join();
      },
      ::testing::ExitedWithCode(2),
      ::testing::AllOf(::testing::HasSubstr("must have one register DataBase alias named `default`\n"),
                       ::testing::HasSubstr("serving thread 3 is busy")));
}

}  // namespace
}  // namespace tavro::orm
