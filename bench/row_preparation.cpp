// SPDX-License-Identifier: MIT
#include "row_preparation.h"

#include "row_texts.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A peer's texts as the library hands them over from one datagram.
struct Shape {
    const char *name;
    std::string device_name, http_url, rtsp_url;
};

// What a datagram of 1024 bytes leaves for texts, its members' names and
// punctuation taken.
constexpr size_t ROOM = 960;

// Appends only whole copies of part, so a multibyte character is never cut: repeated("1a", 5)
// gives "1a1a", 4 bytes.
std::string repeated(const std::string &part, size_t bytes)
{
    std::string text;
    while (text.size() + part.size() <= bytes)
        text += part;
    return text;
}

std::vector<Shape> shapes()
{
    const std::string page = "http://u:p@192.0.2.7/";
    return {
        {"ordinary camera", "Camera 42", "http://192.0.2.7/", "rtsp://192.0.2.7/live"},
        {"name of bytes not UTF-8", repeated("\xff", ROOM), "", ""},
        {"name of letters and digits", repeated("1a", ROOM), "", ""},
        {"name that folds to three characters each (U+0390)", repeated("\xce\x90", ROOM), "", ""},
        {"name of one ligature of 18 letters each (U+FDFA)", repeated("\xef\xb7\xba", ROOM), "",
         ""},
        {"URL with a password, then bytes not UTF-8", "", page + repeated("\xff", ROOM - page.size()),
         ""},
        {"URL of Bidi_Control characters", "", repeated("\xe2\x80\xae", ROOM), ""},
        {"URL of tabs a browser drops", "", "http://" + repeated("\t", ROOM - 7), ""},
        // Each "http:///" sent, filled in with the sender's address.
        {"URL of empty hosts the library fills in", "",
         repeated("http://255.255.255.254/", ROOM / 8 * 23), ""},
        {"all three", repeated("\xce\x90", ROOM / 3), page + repeated("\xff", ROOM / 3),
         repeated("\xe2\x80\xae", ROOM / 3)},
    };
}

// The median time of row_texts_init() and row_texts_clear() for shape, in
// microseconds.
double preparation_us(const Shape &shape)
{
    // ObxPeerDetails takes the RTSP URL before the HTTP one, the reverse of Shape's order.
    ObxPeerDetails details{OBX_PEER_TYPE_VIDEO_TRANSMITTER, shape.device_name.c_str(),
                           shape.rtsp_url.c_str(), shape.http_url.c_str()};
    constexpr int ROWS = 2000;
    std::vector<double> runs;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        for (int i = 0; i < ROWS; ++i) {
            // Each row is fresh, so every init starts empty and its clear is timed with it.
            RowTexts row;
            row_texts_init(&row, "192.0.2.7", details);
            row_texts_clear(&row);
        }
        // Turns the run's milliseconds into microseconds per row: a 30 ms run of 2000 rows gives
        // 15 us.
        runs.push_back(ms_between(start, Clock::now()) * 1000.0 / ROWS);
    }
    // The median keeps one slow run from moving the figure.
    return median(runs);
}

} // namespace

void row_preparation(Figures &figures)
{
    std::vector<Shape> all = shapes();
    // This shape is timed again in the loop below, as all.front() is also a member of all.
    double ordinary = preparation_us(all.front());
    // Starting at 0, a shape is chosen once any time is positive.
    double costliest = 0;
    std::string costliest_shape;
    for (const Shape &shape : all) {
        double us = preparation_us(shape);
        if (us > costliest)
            costliest = us, costliest_shape = shape.name;
    }
    // Only the costliest time decides the verdict; the ordinary camera's is reported alongside it.
    figures.judged("window's listener: preparing a row of the costliest datagram found (of 10 "
                   "shapes of 1024 bytes), and an ordinary camera's",
                   format("%.1f us (%s), %.1f us", costliest, costliest_shape.c_str(), ordinary),
                   "<= 20 us", costliest <= 20);
}
