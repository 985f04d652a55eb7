// Addresses, file names, header reading, segment bookkeeping and the speed limit on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "update/download_address.h"
#include "update/http_header.h"
#include "update/segment_table.h"
#include "update/speed_limiter.h"

using namespace update;

TEST(DownloadAddress, RecognisesProtocolsHostsPortsAndPaths) {
    auto a = parseDownloadAddress("http://host/dir/file.exe");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->protocol, Protocol::Http);
    EXPECT_EQ(a->host, "host");
    EXPECT_EQ(a->port, 80);
    EXPECT_EQ(a->path, "/dir/file.exe");

    a = parseDownloadAddress("HTTP://Mixed.Case:8080/a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->host, "Mixed.Case");  // taken as written, only the test is case-blind
    EXPECT_EQ(a->hostPart, "Mixed.Case:8080");
    EXPECT_EQ(a->port, 8080);
    EXPECT_EQ(a->path, "/a");

    a = parseDownloadAddress("ftp://files.example/pub/x.zip");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->protocol, Protocol::Ftp);
    EXPECT_EQ(a->port, 21);
    a = parseDownloadAddress("ftp://me:secret@files.example:2121/x");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->user, "me");
    EXPECT_EQ(a->password, "secret");
    EXPECT_EQ(a->host, "files.example");
    EXPECT_EQ(a->port, 2121);

    EXPECT_EQ(parseDownloadAddress("mms://media/x")->port, 1755);
    EXPECT_EQ(parseDownloadAddress("mmst://media/x")->port, 1755);
    EXPECT_EQ(parseDownloadAddress("rtsp://media/x")->protocol, Protocol::Rtsp);

    EXPECT_FALSE(parseDownloadAddress("http://host"));  // no path
    EXPECT_FALSE(parseDownloadAddress("https://host/a"));
    EXPECT_FALSE(parseDownloadAddress("gopher://host/a"));
    EXPECT_FALSE(parseDownloadAddress("http:///a"));  // no host
    EXPECT_FALSE(parseDownloadAddress("http://host:99999/a"));
    EXPECT_FALSE(parseDownloadAddress("http://host:/a"));
    EXPECT_FALSE(parseDownloadAddress("http://host/a\r\nX-Injected: 1"));
    EXPECT_FALSE(parseDownloadAddress(""));
}

TEST(DownloadAddress, ReferrerAndRedirectTargets) {
    EXPECT_EQ(defaultReferrer("http://host/dir/file.exe"), "http://host/dir");
    const auto current = *parseDownloadAddress("http://h:81/dir/file?q=1");
    EXPECT_EQ(resolveLocation(current, "/other/b.exe"), "http://h:81/other/b.exe");
    EXPECT_EQ(resolveLocation(current, "c.exe"), "http://h:81/dir/c.exe");
    EXPECT_EQ(resolveLocation(current, "http://x/y"), "http://x/y");
    EXPECT_FALSE(resolveLocation(current, "https://x/y"));
    EXPECT_FALSE(resolveLocation(current, "ftp://x/y"));
    EXPECT_FALSE(resolveLocation(current, ""));
}

TEST(FileNames, AutomaticNamesCountUpInBrackets) {
    EXPECT_EQ(automaticName("/t/a.exe", 1), "/t/a(1).exe");
    EXPECT_EQ(automaticName("/t/a.exe", 2), "/t/a(2).exe");
    EXPECT_EQ(automaticName("/t/a(1).exe", 1), "/t/a(2).exe");
    EXPECT_EQ(automaticName("/t/a(9)", 1), "/t/a(10)");
    EXPECT_EQ(automaticName("/t/NQWXBD5.exe.tmp", 1), "/t/NQWXBD5(1).exe.tmp");  // split at the first "."
    EXPECT_EQ(automaticName("/d.ir/noext", 1), "/d.ir/noext(1)");                // dots of folders do not count
    EXPECT_EQ(automaticName("/t/(x).bin", 1), "/t/(x)(1).bin");
}

TEST(FileNames, NamesFromAnswersKeepOnlyTheLastComponent) {
    EXPECT_EQ(safeFileName("../../etc/passwd"), "passwd");
    EXPECT_EQ(safeFileName("..\\..\\win.ini"), "win.ini");
    EXPECT_EQ(safeFileName("a\x01"
                           "b\x7f.txt"),
              "ab.txt");
    EXPECT_FALSE(safeFileName(".."));
    EXPECT_FALSE(safeFileName("."));
    EXPECT_FALSE(safeFileName("dir/"));
    EXPECT_FALSE(safeFileName("\x01\x02"));
    EXPECT_EQ(fileNameFromPath("/dir/file.exe?x=/y#z"), "file.exe");
    EXPECT_FALSE(fileNameFromPath("/dir/"));
    EXPECT_EQ(fileNameFromDisposition("attachment; filename=\"../evil.exe\""), "evil.exe");
    EXPECT_EQ(fileNameFromDisposition("attachment; FileName=plain.bin; size=3"), "plain.bin");
    EXPECT_FALSE(fileNameFromDisposition("attachment; filename=\"..\""));
    EXPECT_FALSE(fileNameFromDisposition("inline"));
}

TEST(HttpHeader, FindsTheEndAndTheFields) {
    HttpHeader h;
    EXPECT_EQ(scanHttpHeader("HTTP/1.1 200 OK\r\nContent-Le", h), HeaderScan::Incomplete);
    EXPECT_EQ(scanHttpHeader("HTT", h), HeaderScan::Incomplete);
    EXPECT_EQ(scanHttpHeader("SSH-2.0\r\n\r\n", h), HeaderScan::NotHttp);
    EXPECT_EQ(scanHttpHeader("HTTP/2 200\r\n\r\n", h), HeaderScan::NotHttp);

    const std::string answer =
        "HTTP/1.0 206 Partial\r\ncontent-length: 10\r\nContent-range: bytes 5-14/100\r\nLocation: /x\r\n"
        "Set-Cookie: id=7; path=/\r\nAccept-Ranges: bytes\r\nContent-Disposition: attachment; filename=a.bin\r\n"
        "\r\nBODY";
    ASSERT_EQ(scanHttpHeader(answer, h), HeaderScan::Complete);
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.length, answer.size() - 4);
    EXPECT_EQ(h.contentLength, 10);
    ASSERT_TRUE(h.contentRange);
    EXPECT_EQ(h.contentRange->first, 5);
    EXPECT_EQ(h.contentRange->last, 14);
    EXPECT_EQ(h.contentRange->total, 100);
    EXPECT_EQ(h.location, "/x");
    EXPECT_EQ(h.setCookie, "id=7; path=/");
    EXPECT_EQ(h.acceptRanges, "bytes");
    EXPECT_EQ(h.contentDisposition, "attachment; filename=a.bin");

    ASSERT_EQ(scanHttpHeader("HTTP/1.1 2x0 Odd\r\n\r\n", h), HeaderScan::Complete);
    EXPECT_EQ(h.status, 0);
}

TEST(HttpHeader, RefusesBadSizesAndOverlongHeaders) {
    HttpHeader h;
    ASSERT_EQ(scanHttpHeader("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", h), HeaderScan::Complete);
    EXPECT_TRUE(h.contentLengthPresent);
    EXPECT_FALSE(h.contentLength);
    ASSERT_EQ(scanHttpHeader("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", h),
              HeaderScan::Complete);
    EXPECT_FALSE(h.contentLength);
    ASSERT_EQ(scanHttpHeader("HTTP/1.1 206 OK\r\nContent-Range: bytes 9-3/100\r\n\r\n", h), HeaderScan::Complete);
    EXPECT_FALSE(h.contentRange);

    // The header may be 4097 bytes long, blank line included, and not one more.
    const std::string head = "HTTP/1.1 200 OK\r\nX: ";
    std::string fits = head + std::string(kMaxHeaderBytes - head.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), kMaxHeaderBytes);
    EXPECT_EQ(scanHttpHeader(fits, h), HeaderScan::Complete);
    std::string over = head + std::string(kMaxHeaderBytes - head.size() - 3, 'a') + "\r\n\r\n";
    EXPECT_EQ(scanHttpHeader(over, h), HeaderScan::TooLong);
    EXPECT_EQ(scanHttpHeader(head + std::string(5000, 'a'), h), HeaderScan::TooLong);
}

TEST(SegmentTable, CutsSplitsAndClaims) {
    SegmentTable t;
    t.reset(10000, 5);
    EXPECT_EQ(t.count(), 1);  // below one buffer: one segment whatever is asked
    t.reset(100003, 5);
    ASSERT_EQ(t.count(), 5);
    EXPECT_EQ(t.get(0).length, 20000);
    EXPECT_EQ(t.get(4).start, 80000);
    EXPECT_EQ(t.get(4).length, 20003);

    ASSERT_TRUE(t.claim(0, 0));
    EXPECT_FALSE(t.claim(0, 1));
    EXPECT_EQ(t.claimForNewConnection(1), 1);
    EXPECT_EQ(t.claimUnowned(2), 2);

    // Every segment owned: a new connection splits the one with the most bytes left,
    // but only when at least two buffers are left.
    t.reset(200001, 2);
    ASSERT_TRUE(t.claim(0, 0));
    ASSERT_TRUE(t.claim(1, 1));
    t.addDone(0, 50000);
    const auto split = t.claimForNewConnection(2);
    ASSERT_TRUE(split);
    EXPECT_EQ(*split, 2);
    const Segment old = t.get(1), fresh = t.get(2);  // segment 1 had 100001 left
    EXPECT_EQ(old.length, 50001);
    EXPECT_EQ(fresh.start, 100000 + 50001);
    EXPECT_EQ(fresh.length, 50000);
    EXPECT_EQ(fresh.owner, 2);

    t.reset(60000, 1);
    ASSERT_TRUE(t.claim(0, 0));
    t.addDone(0, 20000);
    EXPECT_FALSE(t.claimForNewConnection(1));  // 40000 left: not enough to split

    std::int64_t bytes = 50000;
    EXPECT_EQ(t.reserve(0, bytes), 20000);
    EXPECT_EQ(bytes, 40000);  // clamped to the segment's end
    t.addDone(0, 40000);
    EXPECT_TRUE(t.allComplete());
    EXPECT_EQ(t.doneTotal(), 60000);
}

TEST(SegmentTable, AWholeFileReaderMovesToTheNearestUnownedSegmentAhead) {
    SegmentTable t;
    t.reset(100000, 5);  // 0, 20000, 40000, 60000, 80000
    ASSERT_TRUE(t.claim(0, 7));
    ASSERT_TRUE(t.claim(2, 8));  // owned by another connection
    t.addDone(3, 20000);         // complete
    t.addDone(1, 5000);          // its next byte is 25000

    // From 25000 on: segment 1 is next (2 is owned, 3 complete).
    EXPECT_EQ(t.claimNextFrom(25000, 7), 1);
    EXPECT_EQ(t.get(1).owner, 7);
    // Past 25000 segment 1 lies behind the reader: the nearest one ahead is 4.
    t.release(1, 7);
    EXPECT_EQ(t.claimNextFrom(25001, 7), 4);
    EXPECT_EQ(t.claimNextFrom(0, 9), 1);
    EXPECT_FALSE(t.claimNextFrom(0, 9));  // nothing unowned and incomplete is left
    EXPECT_FALSE(t.claimNextFrom(90000, 9));
}

TEST(SpeedLimiter, NoSecondHandsOutMoreThanTheLimit) {
    constexpr std::int64_t kLimit = 100000;
    SpeedLimiter limiter(kLimit);
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> used;
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(1300)) {
                const auto grant = limiter.acquire(7000, 3, stop);
                const auto now = std::chrono::steady_clock::now();
                EXPECT_LE(grant.bytes, kLimit / 3);
                // Every reader uses only part of what it was granted and gives the rest back.
                const std::int64_t unused = std::min<std::int64_t>(1000, grant.bytes);
                limiter.giveBack(grant, unused);
                std::lock_guard lock(mutex);
                used.emplace_back(now, grant.bytes - unused);
            }
        });
    }
    for (auto& reader : readers) reader.join();
    std::int64_t firstSecond = 0, all = 0;
    for (const auto& [when, bytes] : used) {
        all += bytes;
        if (when < begin + std::chrono::seconds(1)) firstSecond += bytes;
    }
    EXPECT_LE(firstSecond, kLimit);
    EXPECT_GT(firstSecond, kLimit / 2);
    EXPECT_GT(all, kLimit);  // the next second opened a new allowance

    // A stop ends the wait for the next second at once.
    SpeedLimiter exhausted(10);
    EXPECT_EQ(exhausted.acquire(10, 1, stop).bytes, 10);
    stop = true;
    EXPECT_EQ(exhausted.acquire(10, 1, stop).bytes, 0);
}
