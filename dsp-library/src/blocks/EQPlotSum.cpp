#include "EQPlotSum.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zeltadsp/CLog.h"

namespace zeltadsp {

namespace {

// "%f" of `v`: to_chars with six decimals rounds exactly as printf does.
void appendFixed(std::string& out, double v)
{
	char buf[400];
	if (!std::isfinite(v)) {
		const int n = std::snprintf(buf, sizeof buf, "%f", v);
		out.append(buf, static_cast<size_t>(n));
		return;
	}
	const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
	out.append(buf, r.ptr);
}

}  // namespace

void tracePlot(int level, const Plot& plot)
{
	CLog::CheckInit();
	if (plot.empty() || level < CLog::m_nLevel)
		return;
	// Every plot of n points has the same frequencies: their text is kept
	// from the last plot and used again where the number is the same.
	struct Cell {
		float f = 0;
		std::string text;
	};
	thread_local std::vector<Cell> fs;
	if (fs.size() < plot.size())
		fs.resize(plot.size());
	std::string text;
	text.reserve(plot.size() * 24);
	for (size_t i = 0; i < plot.size(); i++) {
		const auto [f, dB] = plot[i];
		Cell& cell = fs[i];
		if (cell.text.empty() || std::memcmp(&cell.f, &f, sizeof f) != 0) {
			cell.f = f;
			cell.text.clear();
			appendFixed(cell.text, f);
		}
		text += cell.text;
		text += ',';
		appendFixed(text, dB);
		text += '\n';
	}
	CLog::Write(level, "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace zeltadsp
