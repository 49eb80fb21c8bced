// The mask frames the host writes as text properties on a transition.
#include "mask_pixels.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A base-10 integer followed by "|" or the end.
bool frame_position(const char* text, long long* position) {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno != 0 || (*end != '|' && *end != '\0')) {
        return false;
    }
    *position = value;
    return true;
}

class Reader {
public:
    explicit Reader(const char* text) : at_(text) {}
    // A number followed by one of `terminators`; the terminator is consumed
    // (the end of the text counts when `end_ok`).
    bool number(double* out, const char* terminators, bool end_ok, char* found) {
        char* end = nullptr;
        const double value = std::strtod(at_, &end);
        if (end == at_) {
            return false;
        }
        at_ = end;
        if (*at_ == '\0') {
            if (!end_ok) {
                return false;
            }
            *found = '\0';
        } else if (std::strchr(terminators, *at_) != nullptr) {
            *found = *at_;
            ++at_;
        } else {
            return false;
        }
        *out = value;
        return true;
    }

    bool at_end() const { return *at_ == '\0'; }

private:
    const char* at_;
};

bool integral_in(double value, double low, double high) {
    return std::isfinite(value) && value == std::floor(value) && value >= low && value <= high;
}

void clear(tavik_mask_parsed* parsed) {
    std::free(parsed->masks);
    std::free(parsed->points);
    parsed->masks = nullptr;
    parsed->points = nullptr;
    parsed->count = 0;
}

} // namespace

extern "C" {

const char* tavik_mask_frame_for_position(mlt_transition transition, int position) {
    mlt_properties properties = MLT_TRANSITION_PROPERTIES(transition);
    const int count = mlt_properties_get_int(properties, "mask_frame_count");
    const char* chosen = nullptr;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mask_frame_%d", i);
        const char* text = mlt_properties_get(properties, name);
        long long frame = 0;
        if (!frame_position(text, &frame)) {
            return nullptr;
        }
        if (frame > position) {
            break;
        }
        chosen = text;
    }
    return chosen;
}

int tavik_mask_parse_frame(const char* text, tavik_mask_parsed* parsed) {
    if (parsed == nullptr) {
        return 1;
    }
    parsed->masks = nullptr;
    parsed->points = nullptr;
    parsed->count = 0;
    if (text == nullptr) {
        return 0;
    }
    const char* bar = std::strchr(text, '|');
    if (bar == nullptr) {
        return 0;
    }
    const char* body = bar + 1;
    if (*body == '\0') {
        return 0;
    }
    size_t capacity = 1;
    for (const char* p = body; *p != '\0'; ++p) {
        capacity += *p == '|' ? 1 : 0;
    }
    const size_t text_length = std::strlen(body);
    parsed->masks = static_cast<tavik_mask*>(std::calloc(capacity, sizeof(tavik_mask)));
    parsed->points = static_cast<double*>(std::calloc(text_length + 1, sizeof(double)));
    if (parsed->masks == nullptr || parsed->points == nullptr) {
        clear(parsed);
        return 1;
    }
    Reader reader(body);
    size_t used_points = 0;
    char found = '\0';
    do {
        if (static_cast<size_t>(parsed->count) >= capacity) {
            clear(parsed);
            return 1;
        }
        double n[11];
        for (int i = 0; i < 10; ++i) {
            if (!reader.number(&n[i], ",", false, &found)) {
                clear(parsed);
                return 1;
            }
        }
        if (!reader.number(&n[10], ",|", true, &found)) {
            clear(parsed);
            return 1;
        }
        if (!integral_in(n[0], 0, 2) || !integral_in(n[1], 0, 1) || !integral_in(n[2], 0, 2) ||
            !integral_in(n[10], 0, 2147483647.0)) {
            clear(parsed);
            return 1;
        }
        for (int i = 3; i < 10; ++i) {
            if (!std::isfinite(n[i])) {
                clear(parsed);
                return 1;
            }
        }
        tavik_mask& mask = parsed->masks[parsed->count];
        mask.shape = static_cast<int32_t>(n[0]);
        mask.inverted = static_cast<int32_t>(n[1]);
        mask.blend = static_cast<int32_t>(n[2]);
        mask.opacity = n[3];
        mask.feather = n[4];
        mask.expansion = n[5];
        mask.a = n[6];
        mask.b = n[7];
        mask.c = n[8];
        mask.d = n[9];
        const long long points = static_cast<long long>(n[10]);
        mask.point_count = static_cast<int32_t>(points);
        if (points == 0) {
            if (found == ',') {
                clear(parsed);
                return 1;
            }
        } else {
            if (found != ',' || static_cast<unsigned long long>(points) * 2 > text_length + 1 - used_points) {
                clear(parsed);
                return 1;
            }
            mask.points = parsed->points + used_points;
            for (long long k = 0; k < points; ++k) {
                double* pair = parsed->points + used_points;
                const bool last = k + 1 == points;
                if (!reader.number(&pair[0], ",", false, &found) ||
                    !reader.number(&pair[1], last ? "|" : ",", last, &found) || !std::isfinite(pair[0]) ||
                    !std::isfinite(pair[1])) {
                    clear(parsed);
                    return 1;
                }
                used_points += 2;
            }
        }
        ++parsed->count;
        // A trailing "|" ends the list as well.
    } while (found == '|' && !reader.at_end());
    return 0;
}

void tavik_mask_parsed_close(tavik_mask_parsed* parsed) {
    if (parsed != nullptr) {
        clear(parsed);
    }
}

} // extern "C"
