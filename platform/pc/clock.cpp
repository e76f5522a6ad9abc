// The one clock of the machine, the scheduled events that devices and the input script put on it,
// the interrupt flag and the delivery points where events run and IRQs are taken.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/pc/internal.h"

namespace pc {

namespace {

struct Event {
    bool background = false;
    int id = 0;
    std::function<void()> fn;
};
using Key = std::pair<uint64_t, uint64_t>;  // time, sequence

struct ClockState {
    bool manual = false;
    uint64_t manual_now = 0;
    uint64_t offset = 0;  // real clock: added to host time since reset
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::map<Key, Event> events;
    std::unordered_map<int, Key> by_id;
    uint64_t seq = 0;
    int next_id = 1;
    int foreground = 0;
    bool running_events = false;
    bool interrupts = true;
    std::function<void()> starved;
    std::vector<std::pair<int, int>> irq_at;  // calls to go, line
    // How far the host's coarse clock may lag the precise one; zero when it is not to be used.
    std::chrono::nanoseconds coarse_lag{0};
};

ClockState& st() {
    static ClockState s;
    return s;
}

int add_event(uint64_t at, std::function<void()> fn, bool background) {
    ClockState& s = st();
    int id = s.next_id++;
    Key k{at, s.seq++};
    s.events.emplace(k, Event{background, id, std::move(fn)});
    s.by_id.emplace(id, k);
    if (!background) ++s.foreground;
    return id;
}

// Takes the first event off the queue when it is due at `limit`.
bool pop_due(uint64_t limit, Event& out, uint64_t& at) {
    ClockState& s = st();
    if (s.events.empty() || s.events.begin()->first.first > limit) return false;
    auto it = s.events.begin();
    at = it->first.first;
    out = std::move(it->second);
    s.by_id.erase(out.id);
    if (!out.background) --s.foreground;
    s.events.erase(it);
    return true;
}

// Runs every event due by `limit`; with the manual clock time steps to each event's moment.
void run_events(uint64_t limit) {
    ClockState& s = st();
    if (s.running_events) return;
    if (s.events.empty() || s.events.begin()->first.first > limit) return;   // nothing due
    s.running_events = true;
    struct Guard {
        ~Guard() { st().running_events = false; }
    } guard;
    Event e;
    uint64_t at = 0;
    while (pop_due(limit, e, at)) {
        if (s.manual && at > s.manual_now) s.manual_now = at;
        e.fn();
        detail::deliver_irqs();
    }
}

}  // namespace

uint64_t now_ms() {
    ClockState& s = st();
    if (s.manual) return s.manual_now;
    auto d = std::chrono::steady_clock::now() - s.start;
    return s.offset + uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

namespace {

#if defined(CLOCK_MONOTONIC_COARSE)
std::chrono::steady_clock::time_point coarse_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}
#endif

// Whether the first event is due. Delivery points come at every device and driver call, so on the
// real clock this first asks the host's coarse clock (a fifth of the cost): its reading plus its
// lag is never earlier than the precise time, so an event later than that is certainly not due.
bool first_event_due(ClockState& s) {
    if (s.events.empty()) return false;
    const uint64_t next = s.events.begin()->first.first;
    if (s.manual) return next <= s.manual_now;
#if defined(CLOCK_MONOTONIC_COARSE)
    if (s.coarse_lag.count() > 0) {
        const auto bound = coarse_now() + s.coarse_lag;
        const uint64_t bound_ms =
            bound <= s.start ? s.offset
                             : s.offset + uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(bound - s.start).count());
        if (next > bound_ms) return false;
    }
#endif
    return next <= now_ms();
}

// The coarse clock's lag: three of its steps, when it shares the precise clock's origin (checked
// against a reading of both); zero (not used) otherwise.
std::chrono::nanoseconds coarse_clock_lag() {
#if defined(CLOCK_MONOTONIC_COARSE)
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return {};
    const auto step = std::chrono::seconds(res.tv_sec) + std::chrono::nanoseconds(res.tv_nsec);
    if (step <= std::chrono::nanoseconds(0) || step > std::chrono::milliseconds(20)) return {};
    const auto coarse = coarse_now();
    const auto precise = std::chrono::steady_clock::now();
    if (coarse > precise + step || precise > coarse + 2 * step) return {};
    return 3 * step;
#else
    return {};
#endif
}

}  // namespace

void advance_ms(uint64_t ms) {
    ClockState& s = st();
    uint64_t target = now_ms() + ms;
    if (s.manual) {
        run_events(target);
        if (s.manual_now < target) s.manual_now = target;
    } else {
        s.offset += ms;
    }
    delivery_point();
}

int schedule(uint64_t at_ms, std::function<void()> fn) { return add_event(at_ms, std::move(fn), false); }
int schedule_background(uint64_t at_ms, std::function<void()> fn) { return add_event(at_ms, std::move(fn), true); }

void cancel(int id) {
    ClockState& s = st();
    auto it = s.by_id.find(id);
    if (it == s.by_id.end()) return;
    auto ev = s.events.find(it->second);
    if (ev != s.events.end()) {
        if (!ev->second.background) --s.foreground;
        s.events.erase(ev);
    }
    s.by_id.erase(it);
}

uint64_t next_event_ms() {
    ClockState& s = st();
    return s.events.empty() ? UINT64_MAX : s.events.begin()->first.first;
}

bool foreground_pending() { return st().foreground > 0; }

void raise_irq_at_call(int line, int nth) { st().irq_at.emplace_back(std::max(nth, 1), line); }

void delivery_point() {
    ClockState& s = st();
    if (!s.irq_at.empty()) {
        for (auto& [left, line] : s.irq_at)
            if (--left == 0) raise_irq(line);
        std::erase_if(s.irq_at, [](const std::pair<int, int>& p) { return p.first <= 0; });
    }
    if (first_event_due(s)) run_events(now_ms());
    detail::deliver_irqs();
}

void disable() { st().interrupts = false; }

void enable() {
    st().interrupts = true;
    delivery_point();
}

uint16_t save_flags() { return uint16_t(0x0002 | (st().interrupts ? Regs::IF : 0)); }

void restore_flags(uint16_t flags) {
    st().interrupts = (flags & Regs::IF) != 0;
    if (st().interrupts) delivery_point();
}

bool interrupts_enabled() { return st().interrupts; }

void set_starved_handler(std::function<void()> fn) { st().starved = std::move(fn); }

void idle() {
    ClockState& s = st();
    delivery_point();
    uint64_t next = next_event_ms();
    if (next == UINT64_MAX) {
        if (s.starved) s.starved();
        return;
    }
    if (s.manual) {
        if (next > s.manual_now) s.manual_now = next;
    } else {
        uint64_t now = now_ms();
        if (next > now) std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(next - now, 55)));
    }
    delivery_point();
}

void poll_advance() {
    ClockState& s = st();
    if (s.manual) {
        // An event already due runs at the present moment: time moves only when none is due.
        uint64_t next = next_event_ms();
        if (next > s.manual_now) s.manual_now = std::min(next, s.manual_now + 1);
    } else if (next_event_ms() > now_ms()) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    delivery_point();
}

namespace detail {

void set_interrupt_flag_raw(bool on) { st().interrupts = on; }

void reset_clock(bool manual) {
    ClockState& s = st();
    s.events.clear();
    s.by_id.clear();
    s.foreground = 0;
    s.seq = 0;
    s.manual = manual;
    s.manual_now = 0;
    s.offset = 0;
    s.start = std::chrono::steady_clock::now();
    s.running_events = false;
    s.interrupts = true;
    s.starved = nullptr;
    s.irq_at.clear();
    static const std::chrono::nanoseconds lag = coarse_clock_lag();
    s.coarse_lag = lag;
}

}  // namespace detail
}  // namespace pc
