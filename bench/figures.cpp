// SPDX-License-Identifier: MIT
#include "figures.h"

#include <json/json.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// Each call adds one object with the four keys to rows, which starts as a JSON array, so rows keep
// the order of the calls.
void Figures::add(const std::string &figure, const std::string &value,
                  const std::string &target, const char *verdict)
{
    Json::Value row;
    row["figure"] = figure;
    row["value"] = value;
    row["target"] = target;
    row["verdict"] = verdict;
    rows.append(row);
}

void Figures::judged(const std::string &figure, const std::string &value,
                     const std::string &target, bool met)
{
    // The verdict is "met" or "MISSED"; an empty verdict is left to rows that are only reported.
    add(figure, value, target, met ? "met" : "MISSED");
}

void Figures::within(const std::string &figure, double ms, double target_ms)
{
    // A bound equal to the time counts as met. For example, 123.46 ms against 100 gives "123.5
    // ms", "<= 100 ms" and MISSED.
    judged(figure, format("%.1f ms", ms), format("<= %.0f ms", target_ms), ms <= target_ms);
}

void Figures::reported(const std::string &figure, const std::string &value)
{
    // The empty target and verdict are what set a reported figure apart from a judged one.
    add(figure, value, "", "");
}

std::string format(const char *pattern, ...)
{
    char text[200];
    va_list args;
    va_start(args, pattern);
    // vsnprintf cuts any longer text to 199 characters and still ends it with a NUL.
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> values)
{
    // values is a copy, so the caller's order stays as it was. For an even count this takes the
    // upper middle: {1,2,3,4} gives index 2, which is 3.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double> &values)
{
    // values must not be empty.
    return *std::max_element(values.begin(), values.end());
}

void write_table(const std::vector<std::string> &pass_files, const std::string &markdown_path)
{
    char day[16];
    time_t now = time(nullptr);
    strftime(day, sizeof day, "%Y-%m-%d", localtime(&now));
    // Opening the file for writing empties any table already at markdown_path.
    std::ofstream markdown(markdown_path);
    markdown << "Figures of " << day << ", on a machine with " << sysconf(_SC_NPROCESSORS_ONLN)
             << " cores:\n\n| Figure | Value | Target | |\n|---|---|---|---|\n";
    for (const std::string &path : pass_files) {
        std::ifstream file(path);
        Json::Value rows;
        if (!(file >> rows))
            throw std::runtime_error("cannot read " + path);
        // Rows from all the files go into one table, file by file in the order of pass_files.
        for (const Json::Value &row : rows) {
            std::string cells[] = {row["figure"].asString(), row["value"].asString(),
                                   row["target"].asString(), row["verdict"].asString()};
            printf("%-80s %-32s %-36s %s\n", cells[0].c_str(), cells[1].c_str(),
                   cells[2].c_str(), cells[3].c_str());
            markdown << "| " << cells[0] << " | " << cells[1] << " | " << cells[2] << " | "
                     << cells[3] << " |\n";
        }
    }
}

double cpu_seconds(const rusage &usage)
{
    // For example, 2 s and 500000 us give 2.5 seconds.
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double cpu_seconds_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // utime and stime are the 12th and 13th fields after the command's ")".
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // These reads skip state through cmajflt.
    for (int i = 0; i < 11; ++i)
        fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    // Ticks become seconds, so 250 ticks at 100 a second give 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long resident_kib_of(pid_t pid)
{
    return proc_status_number("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

long proc_status_number(const std::string &status_path, const std::string &field)
{
    std::ifstream status(status_path);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return 0;
}
