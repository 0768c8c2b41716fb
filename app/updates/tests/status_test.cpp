/*
 * Fixes the JSON text of an update status and the way mutations change one. A mutation is a
 * callable that edits a status in place, so the tests build a status, apply the mutation and
 * compare the result with what they expect. Most start from full_status, where every optional
 * field is filled, because a field wrongly cleared or wrongly kept would not show on an empty one.
 * The check mutations depend on the state they find and are covered by a table; the install
 * mutations act the same way in every state.
 */
#include <gtest/gtest.h>

#include "updates/status.hpp"

namespace updates {
namespace {

TEST(UpdateStatusJson, AFreshStatusHasEveryKeyInOrder) {
    // The comparison is on the dumped text and not on parsed JSON, so a changed key order fails
    // too. Values that are not known are written as null and their keys stay.
    EXPECT_EQ(to_json(initial_status("0.2.25", "dev")).dump(),
              R"({"state":"idle","currentVersion":"0.2.25","latestVersion":null,"notes":null,"date":null,)"
              R"("downloadedBytes":0,"totalBytes":null,"error":null,"channel":"dev",)"
              R"("availableChannels":["stable","dev","canary"]})");
}

TEST(UpdateStatusJson, WritesEveryValueWithItsType) {
    UpdateStatus s = initial_status("1.0.0", "canary");
    s.state = UpdateState::ready_to_restart;
    s.latest_version = "1.1.0";
    // The quotes and the line break must come out as the two-character escapes \" and \n, which
    // the raw string below spells literally.
    s.notes = "Fixes \"quotes\"\nand lines";
    s.date = "2025-03-04 9:05:07.25 +01:00:00";
    // The largest 64-bit unsigned value. It would turn into -1 if written as a signed number and
    // would lose digits if it went through a double.
    s.downloaded_bytes = 18'446'744'073'709'551'615ull;
    s.total_bytes = 10'485'760;
    s.error = "é";
    EXPECT_EQ(to_json(s).dump(),
              R"({"state":"readyToRestart","currentVersion":"1.0.0","latestVersion":"1.1.0",)"
              R"("notes":"Fixes \"quotes\"\nand lines","date":"2025-03-04 9:05:07.25 +01:00:00",)"
              R"("downloadedBytes":18446744073709551615,"totalBytes":10485760,"error":"é","channel":"canary",)"
              R"("availableChannels":["stable","dev","canary"]})");
}

TEST(UpdateStatusJson, BytesFromOutsideNeverBreakTheJsonText) {
    UpdateStatus s = initial_status("1.0.0", "stable");
    s.error = "Download request failed with status: 599 Bad \xff\xfe phrase";
    s.notes = "caf\xc3";  // cut inside a character
    const std::string text = to_json(s).dump();  // throws on ill-formed UTF-8
    // Each byte that cannot be part of UTF-8 becomes its own U+FFFD, written EF BF BD. The two
    // bytes \xff\xfe therefore give two replacement characters, and the text on both sides of them
    // survives.
    EXPECT_NE(text.find("\"error\":\"Download request failed with status: 599 Bad \xEF\xBF\xBD\xEF\xBF\xBD phrase\""),
              std::string::npos)
        << text;
    // A lead byte whose second byte is missing counts as one bad sequence and gives one
    // replacement character.
    EXPECT_NE(text.find("\"notes\":\"caf\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST(UpdateStatusJson, NamesEachState) {
    const std::pair<UpdateState, const char*> names[] = {
        {UpdateState::idle, "idle"},           {UpdateState::checking, "checking"},
        {UpdateState::available, "available"}, {UpdateState::downloading, "downloading"},
        {UpdateState::ready_to_restart, "readyToRestart"}, {UpdateState::error, "error"},
    };
    for (const auto& [state, name] : names) EXPECT_EQ(state_name(state), name);
}

// A status in the given state with every field set, so that each change shows.
UpdateStatus full_status(UpdateState state) {
    UpdateStatus s = initial_status("1.0.0", "dev");
    s.state = state;
    s.latest_version = "1.5.0";
    s.notes = "old notes";
    s.date = "old date";
    // Progress values other than zero and null, so that a mutation that resets them can be told
    // from one that leaves them alone.
    s.downloaded_bytes = 7;
    s.total_bytes = 9;
    s.error = "old error";
    return s;
}

// What a check mutation should do to the error field: leave "old error", empty it, or set the
// message that check_mutation passes in.
enum class Error { kept, cleared, message };
// The expected fate of the version, the notes and the date, which change together in the check
// mutations: kept from full_status, all emptied, or all taken from the new release.
enum class Found { kept, cleared, replaced };

// One line of the transition table: apply the named mutation to a full status in state from, then
// expect state to and the two outcomes.
struct CheckRow {
    const char* mutation;
    UpdateState from;
    UpdateState to;
    Error error;
    Found found;
};

// Rows name their mutation by text so that the name can also be printed in the trace. Anything
// that is not one of the three names tested here gives update_found, so a further mutation needs
// its own line before the last.
Mutation check_mutation(const std::string& name) {
    if (name == "begin_check") return mutation::begin_check();
    if (name == "check_failed") return mutation::check_failed("boom");
    if (name == "nothing_newer") return mutation::nothing_newer();
    return mutation::update_found(ReleaseSummary{"2.0.0", "new notes", "new date"});
}

TEST(UpdateMutations, TheCheckMutationsFollowTheCurrentState) {
    using S = UpdateState;
    // Four mutations times six states, 24 rows. No check mutation leaves downloading or
    // ready_to_restart, so a check that runs beside an install cannot hide it. check_failed acts
    // only from checking, which makes a late failure harmless to a state that has moved on.
    // nothing_newer also acts from idle and error, but from idle it drops the found release and
    // keeps the error text.
    const CheckRow rows[] = {
        {"begin_check", S::idle, S::checking, Error::cleared, Found::kept},
        {"begin_check", S::checking, S::checking, Error::cleared, Found::kept},
        {"begin_check", S::available, S::checking, Error::cleared, Found::kept},
        {"begin_check", S::downloading, S::downloading, Error::cleared, Found::kept},
        {"begin_check", S::ready_to_restart, S::ready_to_restart, Error::cleared, Found::kept},
        {"begin_check", S::error, S::checking, Error::cleared, Found::kept},

        {"check_failed", S::idle, S::idle, Error::kept, Found::kept},
        {"check_failed", S::checking, S::error, Error::message, Found::kept},
        {"check_failed", S::available, S::available, Error::kept, Found::kept},
        {"check_failed", S::downloading, S::downloading, Error::kept, Found::kept},
        {"check_failed", S::ready_to_restart, S::ready_to_restart, Error::kept, Found::kept},
        {"check_failed", S::error, S::error, Error::kept, Found::kept},

        {"nothing_newer", S::idle, S::idle, Error::kept, Found::cleared},
        {"nothing_newer", S::checking, S::idle, Error::cleared, Found::cleared},
        {"nothing_newer", S::available, S::available, Error::kept, Found::kept},
        {"nothing_newer", S::downloading, S::downloading, Error::kept, Found::kept},
        {"nothing_newer", S::ready_to_restart, S::ready_to_restart, Error::kept, Found::kept},
        {"nothing_newer", S::error, S::idle, Error::cleared, Found::cleared},

        {"update_found", S::idle, S::available, Error::cleared, Found::replaced},
        {"update_found", S::checking, S::available, Error::cleared, Found::replaced},
        {"update_found", S::available, S::available, Error::cleared, Found::replaced},
        {"update_found", S::downloading, S::downloading, Error::cleared, Found::replaced},
        // The installed version stays what the status names until the restart.
        {"update_found", S::ready_to_restart, S::ready_to_restart, Error::cleared, Found::kept},
        {"update_found", S::error, S::available, Error::cleared, Found::replaced},
    };
    for (const auto& row : rows) {
        // Failures inside the loop would all point at the same lines, so the trace names the row.
        SCOPED_TRACE(std::string(row.mutation) + " from " + std::string(state_name(row.from)));
        const UpdateStatus before = full_status(row.from);
        // The mutation edits s in place; before stays untouched for the comparisons with kept
        // values.
        UpdateStatus s = before;
        check_mutation(row.mutation)(s);

        // Names are compared and not enum values, so that a failure prints a readable state.
        EXPECT_EQ(state_name(s.state), state_name(row.to));
        switch (row.error) {
            case Error::kept: EXPECT_EQ(s.error, before.error); break;
            case Error::cleared: EXPECT_EQ(s.error, std::nullopt); break;
            case Error::message: EXPECT_EQ(s.error, "boom"); break;
        }
        switch (row.found) {
            case Found::kept:
                EXPECT_EQ(s.latest_version, "1.5.0");
                EXPECT_EQ(s.notes, "old notes");
                EXPECT_EQ(s.date, "old date");
                break;
            case Found::cleared:
                EXPECT_EQ(s.latest_version, std::nullopt);
                EXPECT_EQ(s.notes, std::nullopt);
                EXPECT_EQ(s.date, std::nullopt);
                break;
            case Found::replaced:
                EXPECT_EQ(s.latest_version, "2.0.0");
                EXPECT_EQ(s.notes, "new notes");
                EXPECT_EQ(s.date, "new date");
                break;
        }
        // The check never touches the download's progress or the channel.
        EXPECT_EQ(s.downloaded_bytes, before.downloaded_bytes);
        EXPECT_EQ(s.total_bytes, before.total_bytes);
        EXPECT_EQ(s.channel, before.channel);
        EXPECT_EQ(s.current_version, before.current_version);
    }
}

TEST(UpdateMutations, UpdateFoundWithoutNotesOrDateClearsThem) {
    UpdateStatus s = full_status(UpdateState::checking);
    // The missing notes and date must overwrite the old ones. Otherwise the notes of 1.5.0 would
    // be shown beside version 2.0.0.
    mutation::update_found(ReleaseSummary{"2.0.0", std::nullopt, std::nullopt})(s);
    EXPECT_EQ(s.latest_version, "2.0.0");
    EXPECT_EQ(s.notes, std::nullopt);
    EXPECT_EQ(s.date, std::nullopt);
}

TEST(UpdateMutations, NothingNewerWhileIdleWithoutAVersionChangesNothing) {
    // A fresh status is idle with no found release, so the clearing that the table expects from
    // idle has nothing to remove and the whole status must compare equal.
    UpdateStatus s = initial_status("1.0.0", "stable");
    const UpdateStatus before = s;
    mutation::nothing_newer()(s);
    EXPECT_EQ(s, before);
}

TEST(UpdateMutations, ChannelChangedTouchesOnlyTheChannels) {
    for (UpdateState from : {UpdateState::idle, UpdateState::downloading, UpdateState::error}) {
        UpdateStatus s = full_status(from);
        // A list that is wrong on purpose: the mutation has to write the full channel list again,
        // and not only the chosen channel.
        s.available_channels = {"stale"};
        UpdateStatus expected = s;
        expected.channel = "canary";
        expected.available_channels = {"stable", "dev", "canary"};
        mutation::channel_changed("canary")(s);
        EXPECT_EQ(s, expected) << state_name(from);
    }
}

TEST(UpdateMutations, TheInstallMutationsApplyInEveryState) {
    for (UpdateState from : {UpdateState::idle, UpdateState::checking, UpdateState::available,
                             UpdateState::downloading, UpdateState::ready_to_restart, UpdateState::error}) {
        SCOPED_TRACE(std::string(state_name(from)));
        const UpdateStatus before = full_status(from);

        UpdateStatus s = before;
        // Starting a download clears the last attempt's progress, 7 of 9 bytes here, along with
        // its error; the found release stays.
        mutation::begin_download()(s);
        UpdateStatus expected = before;
        expected.state = UpdateState::downloading;
        expected.downloaded_bytes = 0;
        expected.total_bytes.reset();
        expected.error.reset();
        EXPECT_EQ(s, expected);

        // Each mutation starts again from the same status, so none sees the effects of the one
        // before.
        s = before;
        // A failure changes the state and the error only. The byte counts stay at 7 and 9, so they
        // still show how far the download came.
        mutation::install_failed("disk full")(s);
        expected = before;
        expected.state = UpdateState::error;
        expected.error = "disk full";
        EXPECT_EQ(s, expected);

        s = before;
        // The release that was installed replaces the found one, and its missing date clears "old
        // date". The byte counts are left alone.
        mutation::install_done(ReleaseSummary{"2.0.0", "n", std::nullopt})(s);
        expected = before;
        expected.state = UpdateState::ready_to_restart;
        expected.error.reset();
        expected.latest_version = "2.0.0";
        expected.notes = "n";
        expected.date.reset();
        EXPECT_EQ(s, expected);
    }
}

TEST(UpdateMutations, PiecesAddUpAndCarryTheAnnouncedTotal) {
    UpdateStatus s = initial_status("1.0.0", "stable");
    mutation::begin_download()(s);
    // The first argument is the length of this piece, not a running total: 1000 and then 2000 give
    // 3000.
    mutation::piece_received(1000, 3000)(s);
    mutation::piece_received(2000, 3000)(s);
    EXPECT_EQ(s.downloaded_bytes, 3000u);
    EXPECT_EQ(s.total_bytes, 3000u);
    // The total is taken from the latest piece, so a piece without one clears the 3000 set before.
    mutation::piece_received(5, std::nullopt)(s);
    EXPECT_EQ(s.downloaded_bytes, 3005u);
    EXPECT_EQ(s.total_bytes, std::nullopt);
    // The count saturates rather than wrapping round to a small number.
    s.downloaded_bytes = UINT64_MAX - 1;
    // Plain addition of 10 to UINT64_MAX - 1 would wrap round to 8.
    mutation::piece_received(10, std::nullopt)(s);
    EXPECT_EQ(s.downloaded_bytes, UINT64_MAX);
}

}  // namespace
}  // namespace updates
