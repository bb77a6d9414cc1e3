// SPDX-License-Identifier: MIT
// The window's hand-off and list under a flood of senders: bounded, and
// counting what they leave out; the list's order, finding, iterators and
// rows' states across its changes and rounds, as a view sees them through its
// signals; a row's URLs and saved fields; the count's text. No network, no
// display.
#include "discovery_rounds.h"
#include "list_count.h"
#include "peer_handoff.h"
#include "peer_url.h"
#include "support/cases.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using cases::operator<<;

std::string address(int i)
{
    return "192.0.2." + std::to_string(i);
}

void hand_over(PeerHandoff *handoff, int first, int count)
{
    ObxPeerDetails camera{OBX_PEER_TYPE_VIDEO_TRANSMITTER, "Cam", nullptr, nullptr};
    for (int i = first; i < first + count; ++i)
        peer_handoff_on_discovery(address(i).c_str(), camera, handoff);
}

void run_main_loop()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::string text_at(GtkTreeModel *model, GtkTreeIter *iter, int column)
{
    gchar *text = nullptr;
    gtk_tree_model_get(model, iter, column, &text, -1);
    std::string copy = text;
    g_free(text);
    return copy;
}

// A column of the shown rows, in the order shown.
std::vector<std::string> listed(DiscoveryPeerList *store, int column = COL_ADDRESS)
{
    std::vector<std::string> texts;
    GtkTreeModel *model = GTK_TREE_MODEL(store);
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter))
        texts.push_back(text_at(model, &iter, column));
    return texts;
}

void ignore_batch(gpointer) {}

// What the list counts for a row named name.
gsize row_cost(const char *name)
{
    RowTexts row;
    row_texts_init(&row, "192.0.2.1",
                   ObxPeerDetails{OBX_PEER_TYPE_VIDEO_TRANSMITTER, name, nullptr, nullptr});
    gsize cost = discovery_peer_list_row_cost(&row);
    row_texts_clear(&row);
    return cost;
}

// A flood faster than the main loop: rows beyond those that may wait, then
// beyond the list, are counted, never kept, until a new hand-off (refresh).
TEST(PeerHandoff, ListsUpToItsLimitsAndCountsTheRest)
{
    DiscoveryPeerList *store = discovery_peer_list_new();
    PeerHandoff *handoff =
        peer_handoff_new(store, ignore_batch, nullptr, RowLimits{{3, G_MAXSIZE}, {5, G_MAXSIZE}});
    peer_handoff_set_round(handoff, discovery_peer_list_start_round(store, 0, 0));
    hand_over(handoff, 0, 8);
    ObxPeerDetails tool{OBX_PEER_TYPE_PROBE, nullptr, nullptr, nullptr};
    peer_handoff_on_discovery("192.0.2.99", tool, handoff);
    EXPECT_EQ(peer_handoff_not_listed(handoff), 3u) << "beyond the 5 that may wait";

    run_main_loop();
    EXPECT_EQ(listed(store), (std::vector<std::string>{address(0), address(1), address(2)}));
    EXPECT_EQ(peer_handoff_not_listed(handoff), 5u) << "and 2 beyond the list";
    hand_over(handoff, 50, 1);
    run_main_loop();
    EXPECT_EQ(discovery_peer_list_count(store), 3u);
    EXPECT_EQ(peer_handoff_not_listed(handoff), 6u);
    peer_handoff_close(handoff);
    g_object_unref(store);
}

// Rows of long texts fill the hand-off's bytes before its count.
TEST(PeerHandoff, LetsWaitAsManyBytesAsItsLimit)
{
    DiscoveryPeerList *store = discovery_peer_list_new();
    RowLimits limits = {{G_MAXUINT, G_MAXSIZE}, {G_MAXUINT, 2 * row_cost("Cam")}};
    PeerHandoff *handoff = peer_handoff_new(store, ignore_batch, nullptr, limits);
    peer_handoff_set_round(handoff, discovery_peer_list_start_round(store, 0, 0));
    hand_over(handoff, 0, 5);
    EXPECT_EQ(peer_handoff_not_listed(handoff), 3u);
    run_main_loop();
    hand_over(handoff, 5, 2); // room again once taken
    run_main_loop();
    EXPECT_EQ(listed(store), (std::vector<std::string>{address(0), address(1), address(5),
                                                       address(6)}));
    EXPECT_EQ(peer_handoff_not_listed(handoff), 3u);
    peer_handoff_close(handoff);
    g_object_unref(store);
}

constexpr ListBound UNBOUNDED = {G_MAXUINT, G_MAXSIZE};

// An answer in the list's current round, its first if it has none.
Answer append_row(DiscoveryPeerList *store, const char *address_string, const char *name,
                  const char *http_url = nullptr, ListBound bound = UNBOUNDED)
{
    if (discovery_peer_list_round(store) == 0)
        discovery_peer_list_start_round(store, 0, 0);
    RowTexts row;
    row_texts_init(&row, address_string,
                   ObxPeerDetails{OBX_PEER_TYPE_VIDEO_TRANSMITTER, name, nullptr, http_url});
    return discovery_peer_list_answer(store, &row, discovery_peer_list_round(store), bound);
}


// The names a view shows, kept from the list's signals alone; read again
// when the list is filtered, as the view is then given the list anew.
struct ViewMirror {
    std::vector<std::string> names;

    static void on_inserted(GtkTreeModel *model, GtkTreePath *path, GtkTreeIter *iter,
                            ViewMirror *self)
    {
        auto at = self->names.begin() + gtk_tree_path_get_indices(path)[0];
        self->names.insert(at, text_at(model, iter, COL_NAME));
    }
    static void on_reordered(GtkTreeModel *, GtkTreePath *, GtkTreeIter *, gint *new_order,
                             ViewMirror *self)
    {
        std::vector<std::string> before = self->names;
        for (size_t at = 0; at < before.size(); ++at)
            self->names[at] = before[static_cast<size_t>(new_order[at])];
    }
    static void on_deleted(GtkTreeModel *, GtkTreePath *path, ViewMirror *self)
    {
        self->names.erase(self->names.begin() + gtk_tree_path_get_indices(path)[0]);
    }
    static void on_changed(GtkTreeModel *model, GtkTreePath *path, GtkTreeIter *iter,
                           ViewMirror *self)
    {
        self->names[static_cast<size_t>(gtk_tree_path_get_indices(path)[0])] =
            text_at(model, iter, COL_NAME);
    }

    explicit ViewMirror(DiscoveryPeerList *store)
    {
        g_signal_connect(store, "row-inserted", G_CALLBACK(on_inserted), this);
        g_signal_connect(store, "rows-reordered", G_CALLBACK(on_reordered), this);
        g_signal_connect(store, "row-deleted", G_CALLBACK(on_deleted), this);
        g_signal_connect(store, "row-changed", G_CALLBACK(on_changed), this);
    }
};

struct ListCase {
    const char *name;
    std::vector<const char *> filters; // in turn
    int sort_column;
    GtkSortType order;
    std::vector<std::string> shown; // names, once a last row has arrived
};

const ListCase list_cases[] = {
    {"ArrivalOrder", {}, DISCOVERY_PEER_LIST_UNSORTED, GTK_SORT_ASCENDING,
     {"Lobby", "Entr\xc3\xa9" "e", "", "camera 2", "Camera 10", "Gate", "Camera 0"}},
    {"NamesIgnoreCaseAndTakeNumbersByValue", {}, COL_NAME, GTK_SORT_ASCENDING,
     {"", "Camera 0", "camera 2", "Camera 10", "Entr\xc3\xa9" "e", "Gate", "Lobby"}},
    {"NamesDescending", {}, COL_NAME, GTK_SORT_DESCENDING,
     {"Lobby", "Gate", "Entr\xc3\xa9" "e", "Camera 10", "camera 2", "Camera 0", ""}},
    {"AddressesByNumber", {}, COL_ADDRESS, GTK_SORT_ASCENDING,
     {"Gate", "Camera 0", "Lobby", "Entr\xc3\xa9" "e", "", "camera 2", "Camera 10"}},
    {"UrlsAsText", {}, COL_HTTP, GTK_SORT_ASCENDING,
     {"", "camera 2", "Camera 10", "Gate", "Lobby", "Entr\xc3\xa9" "e", "Camera 0"}},
    {"EqualRowsInArrivalOrderEitherWay", {}, COL_RTSP, GTK_SORT_DESCENDING,
     {"Lobby", "Entr\xc3\xa9" "e", "", "camera 2", "Camera 10", "Gate", "Camera 0"}},
    {"FindsNamesIgnoringCase", {"caM"}, DISCOVERY_PEER_LIST_UNSORTED, GTK_SORT_ASCENDING,
     {"camera 2", "Camera 10", "Camera 0"}},
    {"FindsNonAsciiIgnoringCase", {"ENTR\xc3\x89"}, DISCOVERY_PEER_LIST_UNSORTED,
     GTK_SORT_ASCENDING, {"Entr\xc3\xa9" "e"}},
    {"FindsAddresses", {"192.0.2.10"}, DISCOVERY_PEER_LIST_UNSORTED, GTK_SORT_ASCENDING,
     {"Lobby", "Entr\xc3\xa9" "e", "", "camera 2", "Camera 10"}},
    {"ShorterTextFindsMore", {"camera 1", "cam"}, DISCOVERY_PEER_LIST_UNSORTED,
     GTK_SORT_ASCENDING, {"camera 2", "Camera 10", "Camera 0"}},
    {"FoundThenSorted", {"cam"}, COL_NAME, GTK_SORT_ASCENDING, {"Camera 0", "camera 2", "Camera 10"}},
    {"FindsNothing", {"zzz"}, COL_NAME, GTK_SORT_ASCENDING, {}},
    {"FindingEndsWithNoText", {"cam", ""}, DISCOVERY_PEER_LIST_UNSORTED, GTK_SORT_ASCENDING,
     {"Lobby", "Entr\xc3\xa9" "e", "", "camera 2", "Camera 10", "Gate", "Camera 0"}},
};

class PeerListOrder : public testing::TestWithParam<ListCase> {};

// Rows found and sorted, then one more arriving: where the view is told each
// goes, and what the list shows.
TEST_P(PeerListOrder, ShowsRowsFoundInTheirOrder)
{
    const ListCase &c = GetParam();
    DiscoveryPeerList *store = discovery_peer_list_new();
    ViewMirror view(store);
    append_row(store, "192.0.2.100", "Lobby", "http://192.0.2.100/");
    append_row(store, "192.0.2.101", "Entr\xc3\xa9" "e", "http://192.0.2.101:8080/");
    append_row(store, "192.0.2.102", "");
    append_row(store, "192.0.2.106", "camera 2");
    append_row(store, "192.0.2.107", "Camera 10");
    append_row(store, "192.0.2.2", "Gate"); // first by number, last as text
    for (const char *text : c.filters) {
        discovery_peer_list_filter(store, text);
        view.names = listed(store, COL_NAME);
    }
    if (c.sort_column != DISCOVERY_PEER_LIST_UNSORTED)
        discovery_peer_list_sort(store, c.sort_column, c.order);
    append_row(store, "192.0.2.30", "Camera 0", "http://a/");

    EXPECT_EQ(listed(store, COL_NAME), c.shown);
    EXPECT_EQ(view.names, c.shown) << "the view was told otherwise";
    g_object_unref(store);
}

INSTANTIATE_TEST_SUITE_P(EachWay, PeerListOrder, testing::ValuesIn(list_cases), cases::name);

// What a camera at 192.0.2.5 announced as its web interface, as the row
// holds it: whether it leads to another host, as a browser or a player
// reads it; what is shown, copied with the rows and saved; the host a
// person is asked about; and the address copied alone.
struct UrlCase {
    const char *name;
    const char *url;
    bool other_host;
    const char *shown;  // nullptr: the url as it came
    const char *asked;  // the host named when asked, for another host
    const char *copied; // nullptr: the url whole, as it came
    const char *cell = nullptr; // nullptr: what is shown, whole
};

#define MARK "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"
// 125 bytes of URL, so that what follows is cut where the list shows it.
#define A_10 "aaaaaaaaaa"
#define LONG_PATH "http://192.0.2.5/" A_10 A_10 A_10 A_10 A_10 A_10 A_10 A_10 A_10 A_10 "aaaaaaaa"
#define ELLIPSIS "\xe2\x80\xa6"

const UrlCase url_cases[] = {
    {"OwnAddress", "http://192.0.2.5/", false, nullptr, nullptr, nullptr},
    {"OwnAddressWithPortQueryAndSchemeInCapitals", "HTTPS://192.0.2.5:8443?a#b", false, nullptr,
     nullptr, nullptr},
    {"OwnAddressAfterAUserPartThatLooksLikeAnother", "http://192.0.2.66@192.0.2.5/", false,
     nullptr, nullptr, nullptr},
    {"BackslashesAfterTheSchemeLeaveTheHostInDoubt", "http:\\/192.0.2.5/", true, nullptr,
     "192.0.2.5", nullptr},
    {"UserPartBeforeAnotherHost", "http://192.0.2.5@evil.example/", true, nullptr, "evil.example",
     nullptr},
    {"UserAndPasswordBeforeAnotherHost", "http://192.0.2.5:80@evil.example/", true,
     "http://192.0.2.5:" MARK "@evil.example/", "evil.example", nullptr},
    {"AddressAsANumber", "http://3221225989/", true, nullptr, "3221225989", nullptr},
    {"AddressInHex", "http://0xc0.0.2.5/", true, nullptr, "0xc0.0.2.5", nullptr},
    {"TrailingDot", "http://192.0.2.5./", true, nullptr, "192.0.2.5.", nullptr},
    {"PercentEscape", "http://192.0.2.%35/", true, nullptr, "192.0.2.%35", nullptr},
    {"BackslashEndsTheHostForABrowser", "http://evil.example\\@192.0.2.5/", true, nullptr,
     "evil.example", nullptr},
    {"BackslashInAPlayersUserPart", "rtsp://192.0.2.5\\@evil.example/", true, nullptr,
     "evil.example", nullptr},
    {"Ipv6Literal", "http://[::ffff:192.0.2.5]/", true, nullptr, "[::ffff:192.0.2.5]", nullptr},
    {"HostName", "http://camera.local:8080/", true, nullptr, "camera.local", nullptr},
    {"LongerAddress", "http://192.0.2.50/", true, nullptr, "192.0.2.50", nullptr},
    {"PortNotANumber", "http://192.0.2.5:http/", true, nullptr, "192.0.2.5", nullptr},
    {"PortOutOfRange", "http://192.0.2.5:65536/", true, nullptr, "192.0.2.5", nullptr},
    {"LineFeedInTheHostThatABrowserDrops", "http://192.0.2.5\n.evil.example/", true, nullptr,
     "192.0.2.5.evil.example", "http://192.0.2.5%0A.evil.example/"},
    {"NoHost", "file:///etc/passwd", true, nullptr, "file:///etc/passwd", nullptr},
    {"PasswordMasked", "rtsp://admin:s3cret@192.0.2.5:554/s", false,
     "rtsp://admin:" MARK "@192.0.2.5:554/s", nullptr, nullptr},
    {"SecondAtLeavesTheHostInDoubtAndThePasswordMasked", "http://admin:a@b@192.0.2.5/", true,
     "http://admin:" MARK "@192.0.2.5/", "b@192.0.2.5", nullptr},
    {"PasswordBeforeAnotherHost", "http://admin:pw@evil.example/", true,
     "http://admin:" MARK "@evil.example/", "evil.example", nullptr},
    {"PasswordWithoutSchemeOrUser", "//:pw@192.0.2.5/", false, "//:" MARK "@192.0.2.5/", nullptr,
     nullptr},
    {"PasswordAsABrowserReadsPastSpacesAndLineBreaks", " \r\nht\ttp://admin:p\nw@192.0.2.5/",
     true, " \r\nht\ttp://admin:" MARK "@192.0.2.5/", "192.0.2.5",
     " %0D%0Aht%09tp://admin:p%0Aw@192.0.2.5/"},
    {"UserWithoutPasswordKept", "http://admin@192.0.2.5/", false, nullptr, nullptr, nullptr},
    {"EmptyPasswordKept", "http://admin:@192.0.2.5/", false, nullptr, nullptr, nullptr},
    {"AtInThePathIsNoUserPart", "http://192.0.2.5/a:b@c", false, nullptr, nullptr, nullptr},
    {"PastedCommandCopiedOnOneLine", "http://192.0.2.5/x\r\nrm -rf ~\x1b[2J\x7f", false, nullptr,
     nullptr, "http://192.0.2.5/x%0D%0Arm -rf ~%1B[2J%7F"},
    {"C1ControlAndLineSeparatorEncoded", "http://192.0.2.5/\xc2\x9b" "2J\xe2\x80\xa8x", false, nullptr,
     nullptr, "http://192.0.2.5/%C2%9B2J%E2%80%A8x"},
    {"BidiControlCopiedAsShown", "http://192.0.2.5/\xe2\x80\xaetxt", false, "http://192.0.2.5/\\u202etxt",
     nullptr, "http://192.0.2.5/\\u202etxt"},
    {"LongCutBeforeAnEscape", LONG_PATH "\xe2\x80\xaetxt", false, LONG_PATH "\\u202etxt", nullptr,
     LONG_PATH "\\u202etxt", LONG_PATH ELLIPSIS},
    {"LongCutBeforeACharacter", LONG_PATH "aa\xc3\xa9", false, nullptr, nullptr, nullptr,
     LONG_PATH "aa" ELLIPSIS},
    {"LongFitsWhole", LONG_PATH "aaa", false, nullptr, nullptr, nullptr, nullptr},
};

class RowUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(RowUrl, ReadsWhereItLeadsAndHidesItsPassword)
{
    const UrlCase &c = GetParam();
    RowTexts row;
    row_texts_init(&row, "192.0.2.5",
                   ObxPeerDetails{OBX_PEER_TYPE_VIDEO_TRANSMITTER, nullptr, nullptr, c.url});
    std::string shown = c.shown ? c.shown : c.url;
    EXPECT_EQ(row.text[COL_HTTP], shown);
    EXPECT_EQ(bool(row_texts_other_host(&row, COL_HTTP)), c.other_host);
    gchar *cell = row_texts_cell(&row, RowStatus{TRUE, 0}, COL_HTTP);
    std::string cut = c.cell ? c.cell : shown;
    EXPECT_EQ(cell, c.other_host ? "Other host: " + cut : cut);
    gchar *tooltip = row_texts_cell_whole(&row, COL_HTTP);
    EXPECT_STREQ(tooltip, c.cell ? shown.c_str() : nullptr) << "the whole where cut";
    g_free(tooltip);
    gchar *asked = peer_url_host_shown(row_texts_url(&row, COL_HTTP));
    if (c.asked) {
        EXPECT_STREQ(asked, c.asked);
    }
    gchar *copied = row_texts_copied_address(&row, COL_HTTP);
    EXPECT_STREQ(copied, c.copied ? c.copied : c.url) << "whole, its password included";
    RowTexts copy;
    row_texts_copy(&copy, &row);
    EXPECT_STREQ(row_texts_url(&copy, COL_HTTP), row_texts_url(&row, COL_HTTP));
    EXPECT_EQ(copy.other_host, row.other_host);
    for (gchar *text : {cell, asked, copied})
        g_free(text);
    row_texts_clear(&copy);
    row_texts_clear(&row);
}

INSTANTIATE_TEST_SUITE_P(EachUrl, RowUrl, testing::ValuesIn(url_cases), cases::name);

struct CsvCase {
    const char *name;
    const char *field; // a camera's name
    const char *saved;
    const char *url = nullptr; // its web interface
    const char *saved_url = "";
};

// Guarded against spreadsheets that split on commas, semicolons or tabs.
const CsvCase csv_cases[] = {
    {"Plain", "Lobby", "Lobby"},
    {"Formula", "=1+1", "\"'=1+1\""},
    {"FormulaAfterSpaces", "  @SUM(A1)", "\"'  @SUM(A1)\""},
    {"FormulaAfterANoBreakSpace", "\xc2\xa0-1", "\"'\xc2\xa0-1\""},
    {"FullWidthFormula", "\xef\xbc\x9d" "1", "\"'\xef\xbc\x9d" "1\""},
    {"SmallPlus", "\xef\xb9\xa2" "1", "\"'\xef\xb9\xa2" "1\""},
    {"FormulaAfterASemicolon", "Cam;=1+1;", "\"Cam;=1+1;\""},
    {"CommaAndQuote", "Gate \"North\", 2", "\"Gate \"\"North\"\", 2\""},
    {"TabEscaped", "a\tb", "a\\tb"},
    {"MinusInsideIsNoFormula", "Cam-1", "Cam-1"},
    // As sent, escaped once: undoing the escapes gives back the bytes.
    {"NameNotUtf8", "Cam\xff", "Cam\\xff"},
    {"NameBidiControl", "a\xe2\x80\xae" "b", "a\\u202eb"},
    {"UrlBidiControl", "Cam", "Cam", "http://192.0.2.5/\xe2\x80\xaetxt",
     "http://192.0.2.5/\\u202etxt"},
    {"UrlHoldingTheTextOfAnEscape", "Cam", "Cam", "http://192.0.2.5/\\u202etxt",
     "http://192.0.2.5/\\\\u202etxt"},
    {"UrlNotUtf8", "Cam", "Cam", "http://192.0.2.5/\xff", "http://192.0.2.5/\\xff"},
    {"UrlPasswordMasked", "Cam", "Cam", "http://a:pw\xff@192.0.2.5/",
     "http://a:" MARK "@192.0.2.5/"},
};

class SavedField : public testing::TestWithParam<CsvCase> {};

TEST_P(SavedField, StartsNoFormula)
{
    const CsvCase &c = GetParam();
    RowTexts row;
    row_texts_init(&row, "192.0.2.5",
                   ObxPeerDetails{OBX_PEER_TYPE_VIDEO_TRANSMITTER, c.field, nullptr, c.url});
    const RowTexts *rows[] = {&row};
    g_setenv("TZ", "UTC", TRUE);
    const RowStatus statuses[] = {{TRUE, gint64{1765000000} * G_USEC_PER_SEC}};
    GString *lines = g_string_new(nullptr);
    row_texts_append_csv(rows, statuses, 1, lines);
    std::string file = lines->str;
    EXPECT_EQ(file.substr(file.find("\r\n") + 2),
              std::string(c.saved) + ",192.0.2.5," + c.saved_url +
                  ",,answering,2025-12-06T05:46:40+00:00\r\n");
    g_string_free(lines, TRUE);
    row_texts_clear(&row);
}

INSTANTIATE_TEST_SUITE_P(EachField, SavedField, testing::ValuesIn(csv_cases), cases::name);

// A list's life in rounds, on a clock of the test's: each step starts a
// round at a boot time in seconds ("round 15"), takes an answer ("answer 1
// Lobby", from 192.0.2.1; "LONG" stands for a name of 1000 bytes) or judges
// the round ("judge").
struct StateCase {
    const char *name;
    std::vector<const char *> steps;
    std::vector<std::string> shown; // "ADDRESS NAME", and " (not answering)"
    guint limit;
    guint gave_way;
    guint room = 0;    // the list's bytes, as rows named "Lobby" take them; 0 for no bound
    guint refused = 0; // answers not listed
};

const std::string LONG_NAME(1000, 'L');

const StateCase state_cases[] = {
    {"AnsweringRoundAfterRound",
     {"round 0", "answer 1 Lobby", "judge", "round 15", "answer 1 Lobby", "judge", "round 30",
      "answer 1 Lobby", "judge"},
     {"1 Lobby"}, G_MAXUINT, 0},
    {"AnsweringAfterOneSilentRound", {"round 0", "answer 1 Lobby", "judge", "round 15", "judge"},
     {"1 Lobby"}, G_MAXUINT, 0},
    {"NotAnsweringAfterTwoSilentRounds",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "judge", "round 15", "answer 2 Gate",
      "judge", "round 30", "answer 2 Gate", "judge"},
     {"1 Lobby (not answering)", "2 Gate"}, G_MAXUINT, 0},
    {"MarkedOnlyOnceTheRoundIsJudged",
     {"round 0", "answer 1 Lobby", "judge", "round 15", "judge", "round 30"}, {"1 Lobby"},
     G_MAXUINT, 0},
    {"AnsweringAgainAsSoonAsHeard",
     {"round 0", "answer 1 Lobby", "judge", "round 15", "judge", "round 30", "judge", "round 45",
      "answer 1 Lobby"},
     {"1 Lobby"}, G_MAXUINT, 0},
    {"RenamedInItsPlace",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "judge", "round 15", "answer 1 Hall"},
     {"1 Hall", "2 Gate"}, G_MAXUINT, 0},
    {"ReAddressedAtTheEndAndItsOldRowMarked",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "judge", "round 15", "answer 3 Lobby",
      "answer 2 Gate", "judge", "round 30", "answer 3 Lobby", "answer 2 Gate", "judge"},
     {"1 Lobby (not answering)", "2 Gate", "3 Lobby"}, G_MAXUINT, 0},
    {"ASuspendChangesNoState",
     {"round 0", "answer 1 Lobby", "judge", "round 7200", "judge"}, {"1 Lobby"}, G_MAXUINT, 0},
    {"FullListRefusesWhileNoneIsSilentForAnHour",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "judge", "round 15", "answer 2 Gate",
      "judge", "round 30", "answer 2 Gate", "judge", "answer 3 Hall"},
     {"1 Lobby (not answering)", "2 Gate"}, 2, 0, 0, 1},
    {"RowSilentForAnHourGivesWay",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "judge", "round 15", "answer 2 Gate",
      "judge", "round 3600", "answer 2 Gate", "judge", "answer 3 Hall"},
     {"2 Gate", "3 Hall"}, 2, 1},
    {"LongNameRefusedBeyondTheBytes",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "answer 3 LONG", "answer 4 Hall"},
     {"1 Lobby", "2 Gate", "4 Hall"}, G_MAXUINT, 0, 3, 1},
    {"LongerNameRefusedButTheAnswerCounts",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "judge", "round 15", "answer 2 LONG", "judge",
      "round 30", "answer 2 LONG", "judge"},
     {"1 Lobby (not answering)", "2 Gate"}, G_MAXUINT, 0, 2, 2},
    {"SilentRowGivesWayWhereItsBytesMakeRoom",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "judge", "round 15", "answer 2 Gate",
      "judge", "round 3600", "answer 2 Gate", "judge", "answer 3 Hall"},
     {"2 Gate", "3 Hall"}, G_MAXUINT, 1, 2, 0},
    {"NoRowGivesWayToOneTooLong",
     {"round 0", "answer 1 Lobby", "answer 2 Gate", "judge", "round 15", "answer 2 Gate",
      "judge", "round 3600", "answer 2 Gate", "judge", "answer 3 LONG", "answer 4 Hall"},
     {"2 Gate", "4 Hall"}, G_MAXUINT, 1, 2, 1},
};

class RowStates : public testing::TestWithParam<StateCase> {};

// The rows shown, the count of those not answering and what a view was told.
TEST_P(RowStates, FollowTheRounds)
{
    const StateCase &c = GetParam();
    DiscoveryPeerList *store = discovery_peer_list_new();
    ViewMirror view(store);
    ListBound bound = {c.limit, c.room > 0 ? c.room * row_cost("Lobby") : G_MAXSIZE};
    guint refused = 0;
    for (const char *step : c.steps) {
        gchar **words = g_strsplit(step, " ", 3);
        std::string verb = words[0];
        if (verb == "round") {
            gint64 boot_us = g_ascii_strtoll(words[1], nullptr, 10) * G_USEC_PER_SEC;
            discovery_peer_list_start_round(store, boot_us, boot_us);
        } else if (verb == "answer") {
            std::string name = strcmp(words[2], "LONG") == 0 ? LONG_NAME : words[2];
            refused += append_row(store, ("192.0.2." + std::string(words[1])).c_str(),
                                  name.c_str(), nullptr, bound) == Answer::REFUSED;
        } else {
            discovery_peer_list_judge(store);
        }
        g_strfreev(words);
    }
    run_main_loop(); // views are told of changed rows on the main loop

    std::vector<std::string> shown, names;
    guint not_answering = 0;
    GtkTreeModel *model = GTK_TREE_MODEL(store);
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        std::string name = text_at(model, &iter, COL_NAME);
        std::string state = text_at(model, &iter, COL_STATE);
        std::string address = text_at(model, &iter, COL_ADDRESS);
        shown.push_back(address.substr(address.rfind('.') + 1) + " " + name +
                        (state.empty() ? "" : " (not answering)"));
        names.push_back(name);
        not_answering += !state.empty();
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(view.names, names) << "the view was told otherwise";
    EXPECT_EQ(discovery_peer_list_not_answering(store), not_answering);
    EXPECT_EQ(discovery_peer_list_gave_way(store), c.gave_way);
    EXPECT_EQ(refused, c.refused);
    g_object_unref(store);
}

INSTANTIATE_TEST_SUITE_P(EachLife, RowStates, testing::ValuesIn(state_cases), cases::name);

// A renamed row moves to its new place when the list is sorted by name, and
// comes or goes when its name no longer or now matches the search.
TEST(RowStates, RenamedRowMovesOrLeavesTheSearch)
{
    DiscoveryPeerList *store = discovery_peer_list_new();
    ViewMirror view(store);
    append_row(store, "192.0.2.1", "Alpha");
    append_row(store, "192.0.2.2", "Beta");
    append_row(store, "192.0.2.3", "Gamma");
    discovery_peer_list_sort(store, COL_NAME, GTK_SORT_ASCENDING);
    append_row(store, "192.0.2.1", "Omega");
    run_main_loop();
    EXPECT_EQ(listed(store, COL_NAME), (std::vector<std::string>{"Beta", "Gamma", "Omega"}));
    discovery_peer_list_filter(store, "a");
    view.names = listed(store, COL_NAME); // the view is given the list anew
    append_row(store, "192.0.2.3", "Delta");
    append_row(store, "192.0.2.2", "Bet");
    append_row(store, "192.0.2.1", "Zeta");
    run_main_loop();
    EXPECT_EQ(listed(store, COL_NAME), (std::vector<std::string>{"Delta", "Zeta"}));
    EXPECT_EQ(view.names, listed(store, COL_NAME)) << "the view was told otherwise";
    g_object_unref(store);
}

// The pace of rounds: 4 datagrams a camera and 12 of the window's own, at
// most 140 a second, a round every 15 s at least and every 60 s at most.
TEST(RoundPace, FitsTheSite)
{
    const std::pair<guint, gint64> paces[] = {
        {0, 15000000},      {522, 15000000}, {523, 15028571},
        {1000, 28657142},   {2096, 59971428}, {2097, 60000000}, {1000000, 60000000},
    };
    for (const auto &[cameras, pace_us] : paces)
        EXPECT_EQ(discovery_rounds_pace_us(cameras), pace_us) << cameras << " cameras";
}

struct CountCase {
    const char *name;
    ListCount count;
    const char *text;
};

const CountCase count_cases[] = {
    {"One", {1, 1, 0, 0, 0}, "1 camera"},
    {"Several", {3, 3, 0, 0, 0}, "3 cameras"},
    {"Found", {1, 3, 0, 0, 0}, "1 of 3 cameras"},
    {"OneNotAnswering", {5, 5, 1, 0, 0}, "5 cameras, 1 not answering"},
    {"FoundAndNotAnswering", {2, 5, 2, 0, 0}, "2 of 5 cameras, 2 not answering"},
    {"FullAndGaveWay", {100000, 100000, 3, 7, 1},
     "100000 cameras, 3 not answering, list full: 7 more heard, not listed (forged senders?); "
     "1 not answering for an hour gave way to a new one"},
    {"SeveralGaveWay", {9, 9, 0, 0, 2},
     "9 cameras; 2 not answering for an hour gave way to new ones"},
};

class CountText : public testing::TestWithParam<CountCase> {};

TEST_P(CountText, SaysWhatTheListHolds)
{
    gchar *text = list_count_text(GetParam().count);
    EXPECT_STREQ(text, GetParam().text);
    g_free(text);
}

INSTANTIATE_TEST_SUITE_P(EachCount, CountText, testing::ValuesIn(count_cases), cases::name);

void count_critical(const gchar *, GLogLevelFlags, const gchar *, gpointer count)
{
    ++*static_cast<int *>(count);
}

// An iterator kept across a change of the rows shown would read another row,
// or past the end: it is refused with GLib's critical warning, not read.
TEST(PeerList, RefusesAnIteratorKeptAcrossAChange)
{
    using Change = std::function<void(DiscoveryPeerList *)>;
    const std::pair<const char *, Change> changes[] = {
        {"row added", [](DiscoveryPeerList *list) { append_row(list, "192.0.2.3", "c"); }},
        {"sorted",
         [](DiscoveryPeerList *list) { discovery_peer_list_sort(list, COL_NAME, GTK_SORT_ASCENDING); }},
        {"filtered to none", [](DiscoveryPeerList *list) { discovery_peer_list_filter(list, "none"); }},
    };
    int criticals = 0;
    guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, count_critical, &criticals);
    for (const auto &[change, make] : changes) {
        SCOPED_TRACE(change);
        DiscoveryPeerList *store = discovery_peer_list_new();
        GtkTreeModel *model = GTK_TREE_MODEL(store);
        append_row(store, "192.0.2.2", "b");
        append_row(store, "192.0.2.1", "a");
        GtkTreeIter kept;
        ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &kept, nullptr, 1));
        make(store);
        criticals = 0;
        GValue value = G_VALUE_INIT;
        gtk_tree_model_get_value(model, &kept, COL_ADDRESS, &value);
        EXPECT_FALSE(G_IS_VALUE(&value));
        EXPECT_FALSE(gtk_tree_model_iter_next(model, &kept));
        EXPECT_EQ(criticals, 2);
        g_object_unref(store);
    }
    g_log_remove_handler(nullptr, handler);
}

} // namespace
