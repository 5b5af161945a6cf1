// Single-record operations: the exact statements and arguments, and the value conversions.
#include "tests/unit/orm/fixture.h"

namespace tavro::orm::testing {
namespace {

using sql::Value;
using ::testing::ElementsAre;

// Read with no names matches on the primary key Id. With names, each given field or column (both
// "ident" and "Ident" work) is matched, joined by AND, and ReadForUpdate appends FOR UPDATE. The
// two later reads have no result queued with Then, so they find no row.
TEST_F(OrmUnit, ReadByKeyAndByColumnsSendsTheDocumentedSelect) {
  Ormer o = NewOrm();
  models::Catalog c;
  c.Id = 7;
  // An empty column-name list and one row, whose values line up with id, ident, name, resume,
  // display_order and img_url.
  rec().Then(MakeRows({}, {{Value(7), Value("notes"), Value("Notes"), Value("r"), Value(3), Value("/i.png")}}));
  // Read returns an error value that tests false on success.
  ASSERT_FALSE(o.Read(&c));
  EXPECT_EQ(c.Ident, "notes");
  EXPECT_EQ(c.DisplayOrder, 3);
  EXPECT_EQ(c.ImgUrl, "/i.png");
  c.Ident = "missing";
  ASSERT_EQ(o.Read(&c, "Ident"), ErrNoRows);
  EXPECT_EQ(c.Ident, "missing");  // unchanged on no rows
  EXPECT_EQ(o.ReadForUpdate(&c, "ident", "Name"), ErrNoRows);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].op, "QueryRow");
  // Single-row SELECTs end with a space after the last condition.
  EXPECT_EQ(sent[0].query,
            "SELECT `id`, `ident`, `name`, `resume`, `display_order`, `img_url` FROM `bb_catalog` WHERE `id` = ? ");
  EXPECT_THAT(sent[0].args, ElementsAre(Value(int64_t{7})));
  EXPECT_EQ(sent[1].query,
            "SELECT `id`, `ident`, `name`, `resume`, `display_order`, `img_url` FROM `bb_catalog` WHERE `ident` = ? ");
  EXPECT_THAT(sent[1].args, ElementsAre(Value("missing")));
  EXPECT_EQ(sent[2].query,
            "SELECT `id`, `ident`, `name`, `resume`, `display_order`, `img_url` FROM `bb_catalog` WHERE `ident` = ? "
            "AND `name` = ? FOR UPDATE");
}

// Read replaces the whole record rather than filling in columns. Values follow the order id,
// ident, title, keywords, catalog_id, blog_content_id, blog_content_last_update, type, status,
// views, created. The created text, read at UTC+8, is the UTC instant 2024-03-09 20:01:02 that At
// builds.
TEST_F(OrmUnit, ReadReplacesTheWholeRecord) {
  Ormer o = NewOrm();
  models::Blog b;
  b.Id = 1;
  b.Content = std::make_shared<models::BlogContent>();
  b.Keywords = "old";
  rec().Then(MakeRows({}, {{Value(1), Value("hello"), Value("Hello"), Value(), Value(2), Value(5), Value(1700000000),
                            Value(-56), Value(1), Value(10), Value("2024-03-10 04:01:02")}}));
  ASSERT_FALSE(o.Read(&b));
  EXPECT_EQ(b.Content, nullptr);  // not stored: reset by the fresh record
  EXPECT_EQ(b.Keywords, "");      // NULL reads as empty text
  EXPECT_EQ(b.Type, -56);
  EXPECT_EQ(b.Views, 10);
  EXPECT_EQ(b.Created, At(2024, 3, 9, 20, 1, 2));  // wall time of Asia/Chongqing
}

// With Id 0 the id column is left out, and the first ExecResult value, 41, is written back and
// returned. A nonzero Id is sent as the first argument and kept. On a failed insert the driver's
// message comes back unchanged and Id stays 0.
TEST_F(OrmUnit, InsertLeavesOutAZeroAutoKeyAndWritesTheNewKeyBack) {
  Ormer o = NewOrm();
  models::Catalog c{0, "notes", "Notes", "about", 2, ""};
  rec().Then(sql::ExecResult{41, 1});
  auto id = o.Insert(&c);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, 41);
  EXPECT_EQ(c.Id, 41);
  c.Id = 42;
  rec().Then(sql::ExecResult{42, 1});
  EXPECT_EQ(*o.Insert(&c), 42);
  auto sent = Sent();
  EXPECT_EQ(sent[0].op, "Exec");
  EXPECT_EQ(sent[0].query,
            "INSERT INTO `bb_catalog` (`ident`, `name`, `resume`, `display_order`, `img_url`) VALUES (?, ?, ?, ?, ?)");
  EXPECT_THAT(sent[0].args, ElementsAre(Value("notes"), Value("Notes"), Value("about"), Value(int64_t{2}), Value("")));
  EXPECT_EQ(sent[1].query,
            "INSERT INTO `bb_catalog` (`id`, `ident`, `name`, `resume`, `display_order`, `img_url`) VALUES (?, ?, ?, ?, "
            "?, ?)");
  EXPECT_EQ(sent[1].args[0], Value(int64_t{42}));

  rec().Then(Error("Error 1062 (23000): Duplicate entry 'notes' for key 'ident'"));
  c.Id = 0;
  auto dup = o.Insert(&c);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "Error 1062 (23000): Duplicate entry 'notes' for key 'ident'");
  EXPECT_EQ(c.Id, 0);
}

// auto_now_add fills Created with the current time, at microsecond precision, only when it is
// zero, and the argument and the record then hold the same instant. The bound allows one second
// before the test took `before`.
TEST_F(OrmUnit, InsertSetsAutoNowAddOnlyWhenZeroAndSendsZeroTimesAsNull) {
  Ormer o = NewOrm();
  models::Blog b;
  b.Ident = "a";
  b.Type = -56;
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(o.Insert(&b).ok());
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query,
            "INSERT INTO `bb_blog` (`ident`, `title`, `keywords`, `catalog_id`, `blog_content_id`, "
            "`blog_content_last_update`, `type`, `status`, `views`, `created`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  EXPECT_EQ(sent[0].args[2], Value(""));  // empty keywords are stored as '', not NULL
  // Argument 6 is type: the int8 goes out widened to int64.
  EXPECT_EQ(sent[0].args[6], Value(int64_t{-56}));
  ASSERT_TRUE(sent[0].args[9].is<Time>());
  EXPECT_GE(sent[0].args[9].get<Time>(), std::chrono::time_point_cast<std::chrono::microseconds>(before) - std::chrono::seconds(1));
  EXPECT_EQ(b.Created, sent[0].args[9].get<Time>());  // the record holds the same instant

  models::Blog old;
  old.Created = At(2020, 1, 2);
  ASSERT_TRUE(o.Insert(&old).ok());
  EXPECT_EQ(Sent()[0].args[9], Value(At(2020, 1, 2)));  // a set time stays on insert

  unitmodels::Counter k;  // zero date without auto_now_add goes as NULL; auto_now always updates
  k.Id = 5;
  k.Ratio = 0.1f;
  k.Wide = 65535;
  ASSERT_TRUE(o.Update(&k).ok());
  auto up = Sent();
  // Update sets every non-key column in member order and puts the key last, in WHERE. An int8 goes
  // as int64, a uint16 as uint64, and the float 0.1f as the double 0.1. Empty optionals and the
  // zero Day go as NULL. Touched, tagged auto_now, gets a fresh time both in the statement and in
  // the record.
  EXPECT_EQ(up[0].query,
            "UPDATE `counter` SET `small` = ?, `wide` = ?, `ratio` = ?, `flag` = ?, `maybe` = ?, `note` = ?, `day` = ?, "
            "`touched` = ? WHERE `id` = ?");
  EXPECT_THAT(up[0].args, ElementsAre(Value(int64_t{0}), Value(uint64_t{65535}), Value(0.1), Value(false), Value(),
                                      Value(), Value(), ::testing::Truly([](const Value& v) { return v.is<Time>(); }),
                                      Value(uint64_t{5})));
  EXPECT_NE(k.Touched, Time{});
}

// Update and Delete return the affected row count, and Update with names sets only those columns.
// Delete resets Id to 0 only when a row was removed; with names it matches on those fields instead
// of the key. sent[3] repeats the key DELETE and is not checked.
TEST_F(OrmUnit, UpdateAndDeleteByKey) {
  Ormer o = NewOrm();
  models::Catalog c{7, "notes", "Notes", "about", 2, "/x"};
  rec().Then(sql::ExecResult{0, 1});
  EXPECT_EQ(*o.Update(&c), 1);
  rec().Then(sql::ExecResult{0, 0});
  EXPECT_EQ(*o.Update(&c, "Name", "img_url"), 0);
  rec().Then(sql::ExecResult{0, 0});
  EXPECT_EQ(*o.Delete(&c), 0);
  EXPECT_EQ(c.Id, 7);  // nothing deleted: the key stays
  rec().Then(sql::ExecResult{0, 1});
  EXPECT_EQ(*o.Delete(&c), 1);
  EXPECT_EQ(c.Id, 0);
  c.Ident = "x";
  EXPECT_EQ(*o.Delete(&c, "Ident", "Name"), 1);
  auto sent = Sent();
  EXPECT_EQ(sent[0].query,
            "UPDATE `bb_catalog` SET `ident` = ?, `name` = ?, `resume` = ?, `display_order` = ?, `img_url` = ? WHERE "
            "`id` = ?");
  EXPECT_THAT(sent[0].args, ElementsAre(Value("notes"), Value("Notes"), Value("about"), Value(int64_t{2}), Value("/x"),
                                        Value(int64_t{7})));
  EXPECT_EQ(sent[1].query, "UPDATE `bb_catalog` SET `name` = ?, `img_url` = ? WHERE `id` = ?");
  EXPECT_EQ(sent[2].query, "DELETE FROM `bb_catalog` WHERE `id` = ?");
  EXPECT_EQ(sent[4].query, "DELETE FROM `bb_catalog` WHERE `ident` = ? AND `name` = ?");
}

// Missing keys are refused without sending a statement. Counter's unsigned Id of 0 and Tagged's
// empty text key both give ErrMissPK, so only the read with Code "c" reaches the recorder.
TEST_F(OrmUnit, MissingKeysAndProgrammingErrors) {
  Ormer o = NewOrm();
  unitmodels::Counter k;  // unsigned key 0: not present
  EXPECT_EQ(o.Read(&k), ErrMissPK);
  EXPECT_EQ(o.Update(&k).error(), ErrMissPK);
  EXPECT_EQ(o.Delete(&k).error(), ErrMissPK);
  unitmodels::Tagged t;  // text key: present when not empty
  EXPECT_EQ(o.Read(&t), ErrMissPK);
  t.Code = "c";
  EXPECT_EQ(o.Read(&t), ErrNoRows);
  EXPECT_EQ(Sent().size(), 1u);

  // These misuses throw FatalError, checked with ExpectFatal; of those shown, only Using returns
  // an error instead.
  models::Catalog c;
  ExpectFatal([&] { (void)o.Read(&c, "Nope"); },
              "wrong db field/column name `Nope` for model `models::Catalog`");
  unitmodels::Unregistered u;
  ExpectFatal([&] { (void)o.Insert(&u); },
              "<Ormer> table: `unitmodels::Unregistered` not found, make sure it was registered with `RegisterModel()`");
  EXPECT_EQ(o.Using("nope"), Error("<Ormer.Using> unknown db alias name `nope`"));
  ExpectFatal([] { RegisterModel(unitmodels::Unregistered{}); }, "RegisterModelWithPrefix must be run before BootStrap");
  ExpectFatal([] { SetMaxIdleConns("nope", 1); }, "unknown DataBase alias name nope");
}

// The text "-128" parses into the int8, the integer 1 reads as true, and NULL empties both
// optionals. The date 2024-02-29 is midnight at UTC+8, which At gives as 2024-02-28 16:00 UTC.
TEST_F(OrmUnit, ValuesFromTheDatabaseByKind) {
  Ormer o = NewOrm();
  unitmodels::Counter k;
  k.Id = 1;
  k.Maybe = 5;
  k.Note = "x";
  rec().Then(MakeRows({}, {{Value(1), Value("-128"), Value(int64_t{65535}), Value(0.5), Value(int64_t{1}), Value(),
                            Value(), Value("2024-02-29"), Value("0000-00-00 00:00:00")}}));
  ASSERT_FALSE(o.Read(&k));
  EXPECT_EQ(k.Small, -128);
  EXPECT_EQ(k.Wide, 65535);
  EXPECT_FLOAT_EQ(k.Ratio, 0.5f);
  EXPECT_TRUE(k.Flag);
  EXPECT_FALSE(k.Maybe.has_value());  // NULL makes the wrapper not valid
  EXPECT_FALSE(k.Note.has_value());
  EXPECT_EQ(k.Day, At(2024, 2, 28, 16));  // a date is midnight in the alias's zone
  EXPECT_EQ(k.Touched, Time{});            // zero date reads as the zero timestamp

  // Each case breaks one field, reached in column order. 200 is above the int8 maximum of 127, -1
  // cannot be unsigned, "abc" and "yes" are not a float or a bool, and month 13 is not a valid
  // date. A failed conversion throws rather than returning.
  struct Case {
    std::vector<Value> row;
    std::string message;
  } cases[] = {
      {{Value(1), Value(int64_t{200})},
       "Raw value: `200` convert to `int8` failed, field: unitmodels::Counter.Small err: strconv.ParseInt: parsing "
       "\"200\": value out of range"},
      {{Value(1), Value(0), Value(int64_t{-1})},
       "Raw value: `-1` convert to `uint16` failed, field: unitmodels::Counter.Wide err: strconv.ParseUint: parsing "
       "\"-1\": invalid syntax"},
      {{Value(1), Value(0), Value(0), Value("abc")},
       "Raw value: `abc` convert to `float32` failed, field: unitmodels::Counter.Ratio err: strconv.ParseFloat: parsing "
       "\"abc\": invalid syntax"},
      {{Value(1), Value(0), Value(0), Value(0), Value("yes")},
       "Raw value: `yes` convert to `bool` failed, field: unitmodels::Counter.Flag err: strconv.ParseBool: parsing "
       "\"yes\": invalid syntax"},
      {{Value(1), Value(0), Value(0), Value(0), Value(0), Value(), Value(), Value("2024-13-01")},
       "Raw value: `2024-13-01` convert to `Time` failed, field: unitmodels::Counter.Day err: parsing time "
       "\"2024-13-01\" as \"2006-01-02\": cannot parse"},
  };
  for (auto& c : cases) {
    while (c.row.size() < 9) c.row.push_back(Value());
    rec().Then(MakeRows({}, {c.row}));
    ExpectFatal([&] { (void)o.Read(&k); }, c.message);
  }
}

TEST_F(OrmUnit, SixtyFourBitFieldsTakeTheLowBitsOfHugeNumbers) {
  Ormer o = NewOrm();
  models::Blog b;
  b.Id = 1;
  // 2^64 + 5 keeps 5; -(2^64 + 5) keeps -5.
  rec().Then(MakeRows({}, {{Value(1), Value(""), Value(""), Value(), Value("18446744073709551621"), Value(0),
                            Value("-18446744073709551621"), Value(0), Value(0), Value(0), Value()}}));
  ASSERT_FALSE(o.Read(&b));
  EXPECT_EQ(b.CatalogId, 5);
  EXPECT_EQ(b.BlogContentLastUpdate, -5);
}

}  // namespace
}  // namespace tavro::orm::testing
