/*
 * Decides whether the program's answer and its data directory are acceptable after a step has
 * failed. judge compares a response with the normal one and with the messages allowed, while
 * tableProblems and counterState read the files left behind and describe what is wrong in a string
 * that stays empty when nothing is. counterState rests on isPartlyOverwritten, which tries each
 * length at which a write could have stopped. No function keeps state between calls, so
 * forEachInParallel can run such checks on separate sites at once.
 */
#include "dataDirectory.h"
#include "aftermath.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

const std::vector<std::string> TABLE_MESSAGES = {
	oracle::TABLE_CREATE, oracle::TABLE_WRITE_RECORD, oracle::TABLE_READ_RECORD,
	oracle::TABLE_FWRITE, oracle::TABLE_FSEEK,        oracle::TABLE_FCLOSE,
};
const std::vector<std::string> COUNTER_MESSAGES = {
	oracle::COUNTER_OPEN, oracle::COUNTER_FPUTS, oracle::COUNTER_FSEEK, oracle::COUNTER_FCLOSE, oracle::CANNOT_READ,
};
const std::vector<std::string> PAGE_MESSAGES = { oracle::CANNOT_OPEN_FOR_READ, oracle::READ_ERROR, oracle::SEEK_ERROR };
const std::vector<std::string> ERROR_PAGES = { oracle::CANNOT_OPEN_INDEX };

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> lists)
{
	std::vector<std::string> out;
	for (const auto &list : lists)
		out.insert(out.end(), list.begin(), list.end());
	return out;
}

const std::string ZEROS = "0\n0\n0\n0\n0\n0\n0\n0\n";

// k runs from 0 to the full length, so an untouched old text and a finished write both pass. Old
// "abcd" with the text "xy" accepts abcd, xbcd and xycd.
bool isPartlyOverwritten(const std::string &file, const std::string &old, const std::vector<std::string> &texts)
{
	for (const std::string &text : texts)
		for (size_t k = 0; k <= text.size(); k++)
			if (file == overlay(old, text.substr(0, k)))
				return true;
	return false;
}

const std::map<std::string, size_t> TABLE_FILES = {
	{ BEST_TABLE_NAME, TABLE_SIZE }, { TODAY_TABLE_NAME, TABLE_SIZE }, { LIST_NAME, LIST_SIZE }
};

std::string tableProblems(const Site &site)
{
	std::string problems;
	for (const auto &entry : TABLE_FILES)
		if (site.exists("data/" + entry.first) && site.read("data/" + entry.first).size() != entry.second)
			problems += entry.first + " holds " + std::to_string(site.read("data/" + entry.first).size()) +
				    " bytes; ";
	for (const std::string &name : site.list("data"))
		if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0)
			problems += name + " left behind; ";
	return problems;
}

void clearData(const Site &site, const std::string &keep)
{
	for (const std::string &name : site.list("data"))
		if (name != keep)
			fs::remove_all(site.path("data/" + name));
}

Answer judge(const std::string &out, bool html, const std::string &normal, const std::vector<std::string> &messages)
{
	Answer a;
	if (out == normal) {
		a.normal = a.allowed = true;
		return a;
	}
	for (const std::string &m : messages) {
		if (!html) {
			if (out == textError(m))
				a.message = m, a.allowed = true;
			continue;
		}
		std::string tail = htmlError(m);
		// What precedes the error must be the header at least and the beginning of the normal
		// page. The length is tested first, since the size differences after it would otherwise
		// wrap round.
		if (out.size() >= htmlHeader().size() + tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0 &&
		    normal.compare(0, out.size() - tail.size(), out, 0, out.size() - tail.size()) == 0)
			a.message = m, a.allowed = true;
	}
	if (html)
		for (const std::string &m : ERROR_PAGES)
			if (out == errorPage(m))
				a.message = m, a.allowed = true;
	return a;
}

std::string printable(const std::string &text)
{
	std::string out;
	// Unsigned, so that byte 0xe9 gives the digit indexes 14 and 9; a negative char would index
	// outside the digits.
	for (unsigned char c : text.substr(0, 300)) {
		if (c == '\n')
			out += "\\n";
		else if (c < 32 || c > 126)
			out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
		else
			out += (char)c;
	}
	return "\"" + out + (text.size() > 300 ? "...\"" : "\"");
}

State counterState(const Site &site, const std::string *old, const Counting *counting, bool complete,
		   const Clock &before, const Clock &after)
{
	State s;
	if (!site.exists("data/counter.ini")) {
		if (old != nullptr || complete)
			s.problem = "counter.ini is gone";
		return s;
	}
	std::string file = site.read("data/counter.ini");
	long long total = counting ? counting->total : 0, today = counting ? counting->today : 0;
	// The clock may move on during the request, so the texts for both ends of it are accepted.
	std::vector<std::string> texts = { countedAt(total, today, before), countedAt(total, today, after) };
	std::string base = old ? *old : ZEROS;
	bool whole;
	if (!counting) {
		whole = file == ZEROS;
		if (!whole && !isPartlyOverwritten(file, "", { ZEROS }))
			s.problem = "counter.ini holds " + printable(file);
	} else {
		whole = file == overlay(base, texts[0]) || file == overlay(base, texts[1]);
		// Without an earlier counter the failure may also fall while the zeros are being written,
		// which leaves only their first bytes.
		bool allowed = isPartlyOverwritten(file, base, texts) || (old == nullptr && isPartlyOverwritten(file, "", { ZEROS }));
		if (!allowed)
			s.problem = "counter.ini holds " + printable(file);
	}
	if (complete && !whole)
		s.problem += "answered normally with counter.ini holding " + printable(file);
	// The old text unchanged and the plain zeros are not half-written, so neither excuses a
	// finding.
	s.mayFind = !whole && !(old && file == *old) && file != ZEROS;
	return s;
}

void forEachInParallel(size_t count, const std::function<void(size_t)> &run)
{
	std::mutex lock;
	size_t next = 0;
	auto worker = [&]() {
		for (;;) {
			size_t index;
			{
				// Guards only the handing out of an index. run is called after the lock is
				// released, or the threads would take turns.
				std::lock_guard<std::mutex> guard(lock);
				if (next == count)
					return;
				index = next++;
			}
			run(index);
		}
	};
	std::vector<std::thread> threads;
	// hardware_concurrency may return 0, which gives 2 workers; 16 gives 8.
	unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
	for (unsigned i = 0; i < workers; i++)
		threads.emplace_back(worker);
	for (std::thread &t : threads)
		t.join();
}
