// The server library against a real PostgreSQL 15 started by the tests themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "catalog/catalog_reader.h"
#include "catalog/fields.h"
#include "search/search.h"
#include "server/library_schema.h"
#include "server/pg_connection.h"
#include "server/server_library.h"
#include "stores/folder_library.h"
#include "support/pg_test_server.h"
#include "support/scripted_prompts.h"
#include "test_util.h"

namespace lumivor {
namespace {

using testing::SharedPgServer;
using testing::TempDir;
using testing::WriteFile;

// Every record of a catalog with every field present or absent and every further attribute, so
// that two catalogs compare equal exactly when they are the same catalog.
class DumpSink final : public RecordSink {
 public:
  bool Add(const RecordView& record) override {
    text += std::to_string(record.depth);
    for (int field = 0; field < kFieldCount; ++field) {
      const std::string_view value = record.fields[field];
      text += value.data() != nullptr ? "|" + std::string(value) : "|<none>";
    }
    for (const ExtraAttribute& extra : record.extras) {
      text += "|" + std::string(extra.name) + "=" + std::string(extra.value);
    }
    text += '\n';
    return true;
  }
  std::string text;
};

std::string DumpFile(const std::string& path) {
  DumpSink sink;
  CatalogFileReader reader;
  EXPECT_EQ(reader.Read(path, sink), CatalogReadStatus::kDone) << reader.Error();
  return sink.text;
}

std::string Catalog(const std::string& records) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><fileinfo generated=\"x\">" + records +
         "</fileinfo>";
}

// A library folder with nested groups, an empty group and catalogs whose texts go to the edges
// of what a row must keep: odd numbers, midnight and non-dates, quotes, backslashes, tabs and
// newlines, braces and "NULL" in further attributes, non-ASCII names.
void MakeLibrary(const TempDir& dir) {
  WriteFile(
      dir / "lib/Mp3/Live/Concert.xml",
      Catalog("<file FileName=\"/media/disc\" FullPath=\"/media/disc\" FileType=\"directory\""
              " FileSize=\"3000\" FileTime=\"2021-05-06 07:08:10\">"
              "<file FileName=\"song.mp3\" FullPath=\"/media/disc/song.mp3\" FileSize=\"1000\""
              " FileTime=\"2021-05-06\" FileExt=\"mp3\" FileType=\"file\""
              " Description=\"first &quot;take&quot;\" FileNameLength=\"8\""
              " SizePercentage=\"33.33\" Title=\"Tab\there\" Artist=\"{a,b}\" Album=\"NULL\"/>"
              "<file FileName=\"b\xC3\xA4r.mp3\" FullPath=\"/media/disc/b\xC3\xA4r.mp3\""
              " FileSize=\"0012\" FileTime=\"2021-02-30 01:02:03\" FileExt=\"MP3\""
              " FileType=\"file\" Description=\"back\\slash&#10;line\"/>"
              "</file>"));
  WriteFile(dir / "lib/Mp3/Studio.xml",
            Catalog("<file FileName=\"/m\" FullPath=\"/m\" FileType=\"directory\">"
                    "<file FileName=\"a.flac\" FullPath=\"/m/a.flac\" FileExt=\"flac\""
                    " FileType=\"file\" FileSize=\"99999999999\" FileTime=\"1969-12-31 23:59:59\"/>"
                    "<file FileName=\"d\" FullPath=\"/m/d\" FileType=\"directory\">"
                    "<file FileName=\"song.txt\" FullPath=\"/m/d/song.txt\" FileExt=\"txt\""
                    " Description=\"Song lyrics\" FileType=\"file\"/></file></file>"));
  WriteFile(dir / "lib/Top.xml",
            Catalog("<file FileName=\"/t\" FullPath=\"/t\" FileType=\"directory\">"
                    "<file FileName=\"SONG.MP3\" FullPath=\"/t/SONG.MP3\" FileExt=\"MP3\""
                    " FileType=\"file\" Genre=\"song\"/></file>"));
  std::filesystem::create_directories(dir / "lib/Empty");
}

class ServerLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedPgServer().Error().empty()) << SharedPgServer().Error();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string database;
    for (const char c : name) database += static_cast<char>(std::tolower(c));
    uri_ = SharedPgServer().CreateDatabase(database);
  }
  std::string uri_;
};

TEST_F(ServerLibraryTest, PushThenPullGivesBackEveryCatalogExactly) {
  TempDir dir;
  MakeLibrary(dir);
  ServerLibrary library(uri_);
  EXPECT_EQ(library.Push(dir / "lib", NoProgress()), 9u);
  library.Pull(dir / "back", NoProgress());
  for (const char* catalog : {"Mp3/Live/Concert.xml", "Mp3/Studio.xml", "Top.xml"}) {
    SCOPED_TRACE(catalog);
    const std::string original = DumpFile(dir / ("lib/" + std::string(catalog)));
    EXPECT_EQ(DumpFile(dir / ("back/" + std::string(catalog))), original);
    DumpSink streamed;
    library.ReadCatalog(std::string(catalog).substr(0, std::strlen(catalog) - 4), streamed);
    EXPECT_EQ(streamed.text, original);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "back/Empty"));
}

// The tables that hold entries apart from the part for every other catalog.
std::int64_t LoadedParts(ServerLibrary& library) {
  return library.Connection()
      .Exec(
          "SELECT count(*) FROM pg_class WHERE relname LIKE 'entries\\_load\\_%'"
          " AND relkind = 'r'")
      .Int(0, 0);
}

TEST_F(ServerLibraryTest, APushLoadsPartsAtOnceAndAFailedOneLeavesNothing) {
  TempDir dir;
  MakeLibrary(dir);
  // A file that is no catalog stops the push: no catalog, no entries, no part is left over.
  WriteFile(dir / "bad/A.xml", Catalog("<file FileName=\"/a\" FullPath=\"/a\"/>"));
  WriteFile(dir / "bad/B.xml", Catalog("<file FileName=\"/b\" FullPath=\"/b\"/>"));
  WriteFile(dir / "bad/C.xml", "this is no catalog");
  ServerLibrary library(uri_);
  EXPECT_THROW(library.Push(dir / "bad", NoProgress()), LumivorError);
  const auto count = [&](const char* sql) { return library.Connection().Exec(sql).Int(0, 0); };
  EXPECT_EQ(count("SELECT count(*) FROM catalogs"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 0);
  EXPECT_EQ(LoadedParts(library), 0);

  // A role that may write rows but does not own entries pushes into an empty library too.
  const std::string database = uri_.substr(uri_.rfind('/') + 1);
  const std::string writer = "writer_" + database;
  ASSERT_TRUE(SharedPgServer().Sql(database, "DROP ROLE IF EXISTS " + writer) || true);
  for (const std::string& sql :
       {"CREATE ROLE " + writer + " LOGIN",
        "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " + writer,
        "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + writer}) {
    ASSERT_TRUE(SharedPgServer().Sql(database, sql)) << SharedPgServer().Error();
  }
  ServerLibrary(SharedPgServer().Uri(database, writer)).Push(dir / "lib", NoProgress());
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 9);
  EXPECT_EQ(LoadedParts(library), 0);
  for (const ServerCatalog& catalog : library.Catalogs()) {
    library.Delete(catalog.RelativePath(), true);
  }

  EXPECT_EQ(library.Push(dir / "lib", NoProgress()), 9u);
  const std::int64_t parts = LoadedParts(library);
  EXPECT_GE(parts, 1);
  EXPECT_LE(parts, 3);
  // The parts take every catalog id, those made later too; every catalog's rows went to the
  // part of its id, with its count.
  EXPECT_EQ(count("SELECT count(*) FROM pg_inherits WHERE inhparent = 'entries'::regclass"), parts);
  library.WriteCatalog("", "Later.xml", 0, 0, [](RecordSink& sink) {
    RecordView record;
    record.fields[kFileName] = "/later";
    sink.Add(record);
  });
  library.Delete("Later", true);
  EXPECT_EQ(count("SELECT count(*) FROM catalogs c WHERE entries <>"
                  " (SELECT count(*) FROM entries e WHERE e.catalog_id = c.id)"),
            0);
  SearchCriteria song;
  song.name = "song";
  EXPECT_EQ(library.Search(song, "", NoProgress(), {}).results.Size(), 3u);

  // Into a library in use the catalogs are replaced one by one, into the same tables.
  EXPECT_EQ(library.Push(dir / "lib", NoProgress()), 9u);
  EXPECT_EQ(LoadedParts(library), parts);
  EXPECT_EQ(library.Search(song, "", NoProgress(), {}).results.Size(), 3u);
  // Once the library is empty again, a push loads afresh; the empty parts before it go.
  for (const ServerCatalog& catalog : library.Catalogs()) {
    library.Delete(catalog.RelativePath(), true);
  }
  EXPECT_EQ(library.Push(dir / "lib", NoProgress()), 9u);
  EXPECT_EQ(LoadedParts(library), parts);
  EXPECT_EQ(library.Search(song, "", NoProgress(), {}).results.Size(), 3u);
  library.Pull(dir / "back", NoProgress());
  EXPECT_EQ(DumpFile(dir / "back/Mp3/Studio.xml"), DumpFile(dir / "lib/Mp3/Studio.xml"));
}

TEST_F(ServerLibraryTest, ListingMatchesTheFolderListing) {
  TempDir dir;
  MakeLibrary(dir);
  ServerLibrary library(uri_);
  library.Push(dir / "lib", NoProgress());
  const CatalogTree folder = FolderLibrary(dir / "lib").List(false);
  const CatalogTree server = library.List(false);
  std::vector<std::string> folder_lines, server_lines;
  const auto lines = [](const CatalogTree& tree, const std::string& root) {
    std::vector<std::string> out;
    tree.ForEachPreOrder([&](const CatalogTree::Node* node, int depth) {
      std::string path(node->Field(kFullPath));
      out.push_back(std::to_string(depth) + " " + std::string(node->Field(kFileName)) + " " +
                    path.substr(root.size()) + " " + std::string(node->Field(kFileType)) + " " +
                    std::string(node->Field(kFileSize)) + " " +
                    std::string(node->Field(kSizePercentage)));
    });
    return out;
  };
  EXPECT_EQ(lines(server, library.Location()), lines(folder, dir / "lib"));
  // Listed on a connection of its own, in one statement, with the groups alone too.
  EXPECT_EQ(lines(ServerLibrary::ListAt(uri_, false), library.Location()),
            lines(folder, dir / "lib"));
  EXPECT_EQ(lines(ServerLibrary::ListAt(uri_, true), library.Location()),
            lines(FolderLibrary(dir / "lib").List(true), dir / "lib"));
}

TEST_F(ServerLibraryTest, SearchFindsTheFolderSearchResultsInTheSameOrder) {
  TempDir dir;
  MakeLibrary(dir);
  ServerLibrary library(uri_);
  library.Push(dir / "lib", NoProgress());
  std::vector<SearchCriteria> cases(12);
  cases[0].name = "song";
  cases[1].name = "SONG";
  cases[1].case_sensitive = true;
  cases[2].extension = "mp3";
  cases[2].whole_field = true;
  cases[3].description = "take";
  cases[4].meta = "{a";
  cases[5].regex = "^s.*\\.(mp3|txt)$";
  cases[6].name = "%";
  cases[7].name = "b\xC3\xA4";
  cases[8].meta = "null";
  cases[9].description = "\\";
  cases[10].name = "s";
  cases[10].extension = "t";
  cases[11].name = "_";
  for (const std::string scope : {"", "Mp3", "Mp3/Studio"}) {
    for (SearchCriteria& criteria : cases) {
      SCOPED_TRACE("scope " + scope + " name " + criteria.name + " ext " + criteria.extension +
                   " desc " + criteria.description + " meta " + criteria.meta + " regex " +
                   criteria.regex);
      SearchCriteria folder = criteria;
      folder.scope_path = dir / "lib";
      if (!scope.empty()) folder.scope_path += "/" + scope;
      folder.scope_is_directory = std::filesystem::is_directory(folder.scope_path);
      if (!folder.scope_is_directory) folder.scope_path += ".xml";
      const SearchOutcome expected = SearchLibrary(folder, NoProgress());
      const SearchOutcome found = library.Search(criteria, scope, NoProgress(), {});
      DumpSink expected_lines, found_lines;
      expected.results.ForEachRecord(
          [&](const CatalogTree::Node*, const RecordView& r) { return expected_lines.Add(r); });
      found.results.ForEachRecord(
          [&](const CatalogTree::Node*, const RecordView& r) { return found_lines.Add(r); });
      EXPECT_EQ(found_lines.text, expected_lines.text);
      ASSERT_EQ(found.sources.size(), expected.sources.size());
      for (std::size_t i = 0; i < found.sources.size(); ++i) {
        EXPECT_EQ(found.sources[i].ordinal, expected.sources[i].ordinal);
      }
    }
  }
}

TEST_F(ServerLibraryTest, DescribeKeepsConcurrentEditsAndRefusesAStaleOne) {
  TempDir dir;
  std::string records = "<file FileName=\"/d\" FullPath=\"/d\" FileType=\"directory\">";
  for (int i = 0; i < 8; ++i) {
    records += "<file FileName=\"f" + std::to_string(i) + "\" FullPath=\"/d/f" + std::to_string(i) +
               "\" FileType=\"file\"/>";
  }
  WriteFile(dir / "lib/G/C.xml", Catalog(records + "</file>"));
  ServerLibrary(uri_).Push(dir / "lib", NoProgress());

  std::vector<std::thread> editors;
  std::atomic<int> conflicts = 0;
  for (int i = 0; i < 8; ++i) {
    editors.emplace_back([&, i] {
      ServerLibrary own(uri_);
      if (own.Describe("G/C", "/d/f" + std::to_string(i), "note " + std::to_string(i), {}).status !=
          DescribeOutcome::Status::kSaved) {
        ++conflicts;
      }
    });
  }
  for (std::thread& editor : editors) editor.join();
  EXPECT_EQ(conflicts, 0);

  // Two editors who both saw "note 0": the first wins, the second is shown its text.
  ServerLibrary first(uri_), second(uri_);
  EXPECT_EQ(first.Describe("G/C", "/d/f0", "mine", std::string("note 0")).status,
            DescribeOutcome::Status::kSaved);
  const DescribeOutcome refused = second.Describe("G/C", "/d/f0", "theirs", std::string("note 0"));
  EXPECT_EQ(refused.status, DescribeOutcome::Status::kConflict);
  EXPECT_EQ(refused.current, "mine");

  DumpSink catalog;
  first.ReadCatalog("G/C", catalog);
  for (int i = 1; i < 8; ++i) {
    EXPECT_NE(catalog.text.find("|note " + std::to_string(i) + "|"), std::string::npos) << i;
  }
  EXPECT_NE(catalog.text.find("|mine|"), std::string::npos);
  EXPECT_THROW((void)first.Describe("G/C", "/d/none", "x", {}), LumivorError);
}

TEST_F(ServerLibraryTest, ACatalogWrittenBackKeepsTheDescriptionsOthersSetMeanwhile) {
  TempDir dir;
  WriteFile(
      dir / "lib/C.xml",
      Catalog("<file FileName=\"/r\" FullPath=\"/r\" FileType=\"directory\">"
              "<file FileName=\"a\" FullPath=\"/r/a\"/><file FileName=\"b\" FullPath=\"/r/b\"/>"
              "<file FileName=\"c\" FullPath=\"/r/c\" Description=\"c0\"/>"
              "<file FileName=\"e\" FullPath=\"/r/e\"/></file>"));
  ServerLibrary updater(uri_), other(uri_);
  updater.Push(dir / "lib", NoProgress());
  const ServerCatalog catalog = updater.FindCatalog("C");

  // The updater reads the catalog; meanwhile another user sets one description and clears one.
  CatalogTree copy;
  TreeSink into(&copy);
  std::string snapshot;
  updater.ReadCatalog(catalog, into, &snapshot);
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(other.Describe("C", "/r/a", "from the other", {}).status,
            DescribeOutcome::Status::kSaved);
  EXPECT_EQ(other.Describe("C", "/r/c", "", {}).status, DescribeOutcome::Status::kSaved);

  // The updater writes back its copy with a change of its own and a new entry. An edit made
  // while it writes waits for the write and lands on the new rows.
  std::thread late;
  const auto write_back = [&](bool with_late_edit) {
    updater.WriteCatalog(
        "", "C.xml", 0, 0,
        [&](RecordSink& sink) {
          copy.ForEachRecord([&](const CatalogTree::Node*, const RecordView& r) {
            RecordView record = r;
            if (record.fields[kFullPath] == "/r/b") {
              record.fields[kDescription] = "from the updater";
            }
            return sink.Add(record);
          });
          if (with_late_edit) {
            late = std::thread([&] {
              ServerLibrary third(uri_);
              (void)third.Describe("C", "/r/e", "late", {});
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
          RecordView added;
          added.depth = 1;
          added.fields[kFileName] = "d";
          added.fields[kFullPath] = "/r/d";
          sink.Add(added);
        },
        snapshot);
  };
  write_back(true);
  late.join();
  DumpSink after;
  updater.ReadCatalog("C", after);
  EXPECT_NE(after.text.find("|/r/a|<none>|<none>|<none>|<none>|from the other|"), std::string::npos)
      << after.text;
  EXPECT_NE(after.text.find("|/r/b|<none>|<none>|<none>|<none>|from the updater|"),
            std::string::npos)
      << after.text;
  EXPECT_NE(after.text.find("|/r/c|<none>|<none>|<none>|<none>|<none>|"), std::string::npos)
      << after.text;
  EXPECT_NE(after.text.find("|late|"), std::string::npos) << after.text;
  EXPECT_NE(after.text.find("|/r/d|"), std::string::npos);
  EXPECT_EQ(updater.FindCatalog("C").id, catalog.id);

  // Written back once more from the same reading, the others' texts still stand.
  write_back(false);
  DumpSink again;
  updater.ReadCatalog("C", again);
  EXPECT_EQ(again.text, after.text);
}

TEST_F(ServerLibraryTest, ADescriptionSetMeanwhileFollowsItsEntryWhenTheWriteRenamesIt) {
  // A file of a size and time of its own, two alike ones, and one alike an entry that stays.
  const auto file = [](const char* name, const char* size, const char* time) {
    return "<file FileName=\"" + std::string(name) + "\" FullPath=\"/r/" + name +
           "\" FileType=\"file\" FileSize=\"" + size + "\" FileTime=\"" + time + "\"/>";
  };
  TempDir dir;
  WriteFile(dir / "lib/C.xml",
            Catalog("<file FileName=\"/r\" FullPath=\"/r\" FileType=\"directory\">" +
                    file("own", "10", "2024-01-02 03:04:06") +
                    file("twin1", "20", "2024-01-02 03:04:06") +
                    file("twin2", "20", "2024-01-02 03:04:06") +
                    file("gone", "30", "2024-01-02 03:04:06") +
                    file("stays", "30", "2024-01-02 03:04:06") + "</file>"));
  ServerLibrary updater(uri_), other(uri_);
  updater.Push(dir / "lib", NoProgress());
  CatalogTree copy;
  TreeSink into(&copy);
  std::string snapshot;
  updater.ReadCatalog(updater.FindCatalog("C"), into, &snapshot);
  for (const char* name : {"own", "twin1", "gone"}) {
    EXPECT_EQ(
        other.Describe("C", std::string("/r/") + name, std::string("note on ") + name, {}).status,
        DescribeOutcome::Status::kSaved);
  }
  // The write renames own and both twins and drops gone: own's note follows it; between the
  // twins nothing is guessed, and gone's note does not land on the entry that was there before.
  std::vector<std::string> paths;
  updater.WriteCatalog(
      "", "C.xml", 0, 0,
      [&](RecordSink& sink) {
        copy.ForEachRecord([&](const CatalogTree::Node*, const RecordView& r) {
          RecordView record = r;
          const std::string_view name = record.fields[kFileName];
          if (name == "gone") return true;
          std::string& path = paths.emplace_back(record.fields[kFullPath]);
          if (name == "own" || name.substr(0, 4) == "twin") {
            path = "/r/moved/" + std::string(name);
            record.fields[kFullPath] = path;
          }
          return sink.Add(record);
        });
      },
      snapshot);
  struct Notes final : RecordSink {
    bool Add(const RecordView& record) override {
      if (record.fields[kDescription].data() != nullptr) {
        found += std::string(record.fields[kFullPath]) + "=" +
                 std::string(record.fields[kDescription]) + ";";
      }
      return true;
    }
    std::string found;
  } notes;
  updater.ReadCatalog("C", notes);
  EXPECT_EQ(notes.found, "/r/moved/own=note on own;");
}

TEST_F(ServerLibraryTest, AFailedWriteLeavesTheOldCatalogWhole) {
  TempDir dir;
  WriteFile(dir / "lib/C.xml",
            Catalog("<file FileName=\"/old\" FullPath=\"/old\" FileType=\"directory\"/>"));
  ServerLibrary library(uri_);
  library.Push(dir / "lib", NoProgress());
  EXPECT_THROW(library.WriteCatalog("", "C.xml", 0, 0,
                                    [](RecordSink& sink) {
                                      RecordView record;
                                      record.fields[kFileName] = "/new";
                                      for (int i = 0; i < 5000; ++i) sink.Add(record);
                                      throw LumivorError("scan failed");
                                    }),
               LumivorError);
  // The connection is usable afterwards, and the old catalog is there, whole.
  DumpSink catalog;
  library.ReadCatalog("C", catalog);
  EXPECT_EQ(catalog.text.substr(0, 6), "0|/old");
  EXPECT_EQ(library.Catalogs().size(), 1u);
}

TEST_F(ServerLibraryTest, GroupsAndCatalogsAreCreatedRenamedMovedAndDeleted) {
  ServerLibrary library(uri_);
  EXPECT_TRUE(library.CreateGroup("", "A").refusal.empty());
  EXPECT_EQ(library.CreateGroup("", "A").refusal, kNameExists);
  EXPECT_EQ(library.CreateGroup("", ".x").refusal, kInvalidNameDot);
  EXPECT_TRUE(library.CreateGroup("A", "B").refusal.empty());
  library.WriteCatalog("A/B", "C.xml", 10, 0, [](RecordSink& sink) {
    RecordView record;
    record.fields[kFileName] = "/r";
    sink.Add(record);
  });
  EXPECT_EQ(library.Rename("A", "Z", false).path, "Z");
  EXPECT_EQ(library.FindCatalog("Z/B/C").group, "Z/B");
  EXPECT_TRUE(library.Rename("Z/B/C", "D", true).refusal.empty());
  EXPECT_TRUE(library.CreateGroup("", "E").refusal.empty());
  ScriptedPrompts no;
  EXPECT_FALSE(library.Move("Z", false, "Z/B", no).success);
  EXPECT_TRUE(library.Move("Z/B/D", true, "E", no).success);
  EXPECT_EQ(library.FindCatalog("E/D").file_name, "D.xml");
  library.Delete("Z", false);
  EXPECT_THROW((void)library.FindCatalog("Z/B/D"), LumivorError);
  library.Delete("E/D", true);
  EXPECT_TRUE(library.Catalogs().empty());
  // The entries went with their catalogs, whether deleted themselves or with their group.
  EXPECT_EQ(library.Connection().Exec("SELECT count(*) FROM entries").Int(0, 0), 0);

  // A catalog replaced by one moved onto it takes its entries along too.
  for (const char* group : {"F", "G"}) {
    EXPECT_TRUE(library.CreateGroup("", group).refusal.empty());
    library.WriteCatalog(group, "H.xml", 10, 0, [](RecordSink& sink) {
      RecordView record;
      record.fields[kFileName] = "/h";
      sink.Add(record);
      sink.Add(record);
    });
  }
  ScriptedPrompts yes;
  yes.yes_no_answers.push_back(true);
  EXPECT_TRUE(library.Move("F/H", true, "G", yes).success);
  EXPECT_EQ(library.Connection().Exec("SELECT count(*) FROM entries").Int(0, 0), 2);
  library.Delete("G", false);
  EXPECT_EQ(library.Connection().Exec("SELECT count(*) FROM entries").Int(0, 0), 0);
}

TEST_F(ServerLibraryTest, ANewerLayoutIsRefusedAndAReaderMayNotWrite) {
  TempDir dir;
  WriteFile(dir / "lib/C.xml",
            Catalog("<file FileName=\"/r\" FullPath=\"/r\" FileType=\"directory\"/>"));
  ServerLibrary(uri_).Push(dir / "lib", NoProgress());
  const std::string database = uri_.substr(uri_.rfind('/') + 1);
  ASSERT_TRUE(SharedPgServer().Sql(database, "DROP ROLE IF EXISTS reader_" + database) || true);
  ASSERT_TRUE(SharedPgServer().Sql(database, "CREATE ROLE reader_" + database + " LOGIN"))
      << SharedPgServer().Error();
  ASSERT_TRUE(SharedPgServer().Sql(
      database, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader_" + database));
  ServerLibrary reader(SharedPgServer().Uri(database, "reader_" + database));
  DumpSink catalog;
  reader.ReadCatalog("C", catalog);
  EXPECT_EQ(catalog.text.substr(0, 4), "0|/r");
  try {
    (void)reader.Describe("C", "/r", "x", {});
    ADD_FAILURE() << "a reader changed a description";
  } catch (const pg::ServerError& error) {
    EXPECT_EQ(error.Kind(), pg::FailureKind::kReadOnly) << error.what();
  }

  // A search that checks the layout in its own query finds the catalog, and refuses a newer
  // layout as a new connection does.
  SearchCriteria all;
  all.name = "r";
  EXPECT_EQ(ServerLibrary::SearchAt(uri_, all, "", NoProgress(), {}).results.Size(), 1u);
  ASSERT_TRUE(SharedPgServer().Sql(database, "UPDATE library_version SET version = 999"));
  const auto refused = [&](const std::function<void()>& open) {
    try {
      open();
      ADD_FAILURE() << "a newer layout was opened";
    } catch (const pg::ServerError& error) {
      EXPECT_NE(std::string(error.what()).find("layout version 999"), std::string::npos);
    }
  };
  refused([&] { ServerLibrary newer(uri_); });
  refused([&] { (void)ServerLibrary::SearchAt(uri_, all, "", NoProgress(), {}); });
  refused([&] { (void)ServerLibrary::ListAt(uri_, false); });
  // On a database without a library, such a search makes the layout and finds nothing.
  const std::string fresh = SharedPgServer().CreateDatabase(database + "_fresh");
  EXPECT_TRUE(ServerLibrary::SearchAt(fresh, all, "", NoProgress(), {}).results.Empty());
  EXPECT_EQ(ServerLibrary(fresh).Catalogs().size(), 0u);
  const std::string fresh_list = SharedPgServer().CreateDatabase(database + "_fresh_list");
  EXPECT_EQ(ServerLibrary::ListAt(fresh_list, false).Size(), 1u);  // the library's top alone
  EXPECT_EQ(ServerLibrary(fresh_list).Catalogs().size(), 0u);
}

TEST_F(ServerLibraryTest, ALostConnectionSaysSoOnceAndANewOneWorks) {
  ServerLibrary library(uri_);
  ASSERT_TRUE(SharedPgServer().Stop());
  try {
    (void)library.Catalogs();
    ADD_FAILURE() << "no error without a server";
  } catch (const pg::ServerError& error) {
    EXPECT_EQ(error.Kind(), pg::FailureKind::kConnectionLost);
    EXPECT_EQ(std::string(error.what()).rfind(pg::kConnectionLostText, 0), 0u) << error.what();
  }
  ASSERT_TRUE(SharedPgServer().Restart()) << SharedPgServer().Error();
  library.Reconnect();
  EXPECT_TRUE(library.Catalogs().empty());
}

TEST(ServerTexts, PasswordsAreNeverShown) {
  EXPECT_EQ(pg::RedactedConnInfo("postgresql://ann:secret@db.example:5433/lib?sslmode=require"),
            "postgresql://ann@db.example:5433/lib?sslmode=require");
  EXPECT_EQ(pg::RedactedConnInfo("postgresql://db/lib?password=secret&sslmode=require"),
            "postgresql://db/lib?sslmode=require");
  EXPECT_EQ(pg::RedactedConnInfo("host=db password=secret dbname=lib"), "dbname=lib host=db");
  EXPECT_TRUE(pg::IsServerLocation("postgresql://db/lib"));
  EXPECT_TRUE(pg::IsServerLocation("service=catalogs"));
  EXPECT_FALSE(pg::IsServerLocation("/home/ann/CatalogLibrary"));
}

}  // namespace
}  // namespace lumivor

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // One server for every test of the binary; a failure to start fails every test that needs it.
  lumivor::testing::SharedPgServer().Start();
  const int status = RUN_ALL_TESTS();
  lumivor::testing::SharedPgServer().Stop();
  return status;
}
