// The machine core: description parsing, memory addressing, vectors and far code, the interrupt
// flag with IRQ delivery at the controllers, the clock and the trace.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

TEST(MachineDesc, DefaultsMatchTheDesign) {
    pc::MachineDesc d = pc::parse_machine("");
    EXPECT_EQ(d.adapter, "vga");
    EXPECT_TRUE(d.vesa);
    EXPECT_EQ(d.et4000_kb, 1024u);
    EXPECT_EQ(d.conv_kb, 640u);
    EXPECT_EQ(d.ems_kb, 4096u);
    EXPECT_EQ(d.xms_kb, 16384u);
    EXPECT_TRUE(d.sb);
    EXPECT_EQ(d.sb_base, 0x220u);
    EXPECT_EQ(d.sb_irq, 5u);
    EXPECT_EQ(d.sb_dma, 1u);
    EXPECT_EQ(d.drives[2], "/");
    EXPECT_FALSE(d.manual_clock);
    EXPECT_EQ(d.desktop_w, 640u);
    EXPECT_EQ(d.windir, ".");
}

TEST(MachineDesc, ParsesEveryKey) {
    pc::MachineDesc d = pc::parse_machine(
        "adapter=ega, vesa=off,et4000=0,conv=256,ems=0,xms=1024,mouse=off,sb=240:7:3,sbver=2.01,"
        "display=24,drive.d=/tmp,drive.C=/var,clock=manual,backend=headless,desktop=800x600,windir=/w,"
        "keyboard=standard");
    EXPECT_EQ(d.adapter, "ega");
    EXPECT_FALSE(d.vesa);
    EXPECT_EQ(d.et4000_kb, 0u);
    EXPECT_EQ(d.conv_kb, 256u);
    EXPECT_EQ(d.ems_kb, 0u);
    EXPECT_EQ(d.xms_kb, 1024u);
    EXPECT_FALSE(d.mouse);
    EXPECT_EQ(d.sb_base, 0x240u);
    EXPECT_EQ(d.sb_irq, 7u);
    EXPECT_EQ(d.sb_dma, 3u);
    EXPECT_EQ(d.sbver, "2.01");
    EXPECT_EQ(d.display_bits, 24u);
    EXPECT_EQ(d.drives[3], "/tmp");
    EXPECT_EQ(d.drives[2], "/var");
    EXPECT_TRUE(d.manual_clock);
    EXPECT_EQ(d.desktop_w, 800u);
    EXPECT_EQ(d.desktop_h, 600u);
    EXPECT_EQ(d.windir, "/w");
    EXPECT_FALSE(d.enhanced_keyboard);
    EXPECT_FALSE(pc::parse_machine("sb=off").sb);
}

TEST(MachineDesc, BadItemsNameTheirKey) {
    struct Case {
        const char* text;
        const char* named;
    };
    for (Case c : {Case{"adapter=cga", "'adapter'"}, Case{"vesa=maybe", "'vesa'"}, Case{"conv=700", "'conv'"},
                   Case{"conv=abc", "'conv'"}, Case{"ems=99999", "'ems'"}, Case{"xms=-1", "'xms'"},
                   Case{"sb=220:5", "'sb'"}, Case{"sb=zz:5:1", "'sb'"}, Case{"sbver=3", "'sbver'"},
                   Case{"display=16", "'display'"}, Case{"drive.1=/x", "'drive.1'"}, Case{"clock=fast", "'clock'"},
                   Case{"backend=x11", "'backend'"}, Case{"desktop=640", "'desktop'"}, Case{"colour=red", "'colour'"},
                   Case{"conv", "'conv'"}}) {
        try {
            pc::parse_machine(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(MachineDesc, BadEnvironmentIsAnErrorAndExitCodeOne) {
    ::setenv("ROVKIT_MACHINE", "conv=9000", 1);
    char name[] = "X.EXE";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    int rc = dos::run_program([](int, char**) { return 0; }, 1, argv, true);
    std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("ROVKIT_MACHINE");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find("'conv'"), std::string::npos) << err;
}

TEST(Memory, FarPointersAndPhysicalAddresses) {
    pc::Machine::reset("clock=manual");
    uint8_t* p = static_cast<uint8_t*>(pc::MK_FP(0x1234, 0x0010));
    EXPECT_EQ(p, pc::memory() + 0x12350);
    EXPECT_EQ(pc::phys_addr(p), 0x12350u);
    EXPECT_EQ(pc::FP_SEG(p), 0x1235);
    EXPECT_EQ(pc::FP_OFF(p), 0x0000);
    EXPECT_EQ(pc::FP_OFF(p + 7), 7);
    // Segment wrap at 1 MB, as on the 8086.
    EXPECT_EQ(pc::MK_FP(0xFFFF, 0x0010), pc::memory());
    int host = 0;
    EXPECT_EQ(pc::phys_addr(&host), UINT32_MAX);
    EXPECT_FALSE(pc::in_real_memory(&host));
    EXPECT_TRUE(pc::in_real_memory(pc::memory() + pc::kMemSize - 4, 4));
    EXPECT_FALSE(pc::in_real_memory(pc::memory() + pc::kMemSize - 4, 5));
    // BIOS data area: conventional memory size in KB.
    pc::Machine::reset("conv=512");
    auto* kb = static_cast<uint8_t*>(pc::MK_FP(0x40, 0x13));
    EXPECT_EQ(kb[0] | (kb[1] << 8), 512);
}

TEST(Vectors, HandlersChainAndVectorsComeBack) {
    pc::Machine::reset("clock=manual");
    std::vector<std::string> calls;
    uint32_t old = dos::getvect(0x61);
    uint32_t mine = pc::far_code(
        [&](pc::Regs& r) {
            calls.push_back("mine");
            r.bx = 7;
            pc::call_far(old, r);
        },
        "test.61");
    dos::setvect(0x61, mine);
    EXPECT_EQ(pc::get_vector(0x61), mine);
    ASSERT_NE(pc::far_resolve(mine), nullptr);
    pc::Regs r;
    r.ax = 0x1234;
    EXPECT_EQ(pc::int86(0x61, r), 0x1234);
    EXPECT_EQ(r.bx, 7);
    EXPECT_EQ(calls.size(), 1u);
    dos::setvect(0x61, old);
    EXPECT_EQ(dos::getvect(0x61), old);
    // An unknown far address is no code: calling it does nothing.
    EXPECT_EQ(pc::far_resolve(pc::seg_off(0x1000, 0)), nullptr);
    pc::Regs q;
    pc::call_far(pc::seg_off(0x1000, 0), q);
    // A software interrupt comes back with the interrupt flag as it was.
    pc::set_vector(0x62, pc::far_code([](pc::Regs&) { pc::disable(); }));
    pc::enable();
    pc::int86(0x62, q);
    EXPECT_TRUE(pc::interrupts_enabled());
}

// A handler on an IRQ's vector that counts and acknowledges.
struct IrqCounter {
    int line;
    int count = 0;
    explicit IrqCounter(int l) : line(l) {
        uint8_t vec = uint8_t(l < 8 ? 0x08 + l : 0x70 + l - 8);
        pc::set_vector(vec, pc::far_code([this](pc::Regs&) {
            ++count;
            if (line >= 8) pc::outp(0xA0, 0x20);
            pc::outp(0x20, 0x20);
        }));
    }
};

TEST(Interrupts, DeliveredOnlyWhileEnabledAndUnmasked) {
    pc::Machine::reset("clock=manual");
    IrqCounter c(5);
    pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x20));  // unmask line 5
    pc::disable();
    pc::raise_irq(5);
    pc::delivery_point();
    pc::Regs r;
    pc::int86(0x21, r);  // a layer call while disabled
    EXPECT_EQ(c.count, 0);
    uint16_t f = pc::save_flags();
    EXPECT_EQ(f & pc::Regs::IF, 0);
    pc::restore_flags(f);
    EXPECT_FALSE(pc::interrupts_enabled());
    pc::enable();  // STI is a delivery point
    EXPECT_EQ(c.count, 1);
    // Masked at the controller: held until unmasked.
    pc::outp(0x21, uint8_t(pc::inp(0x21) | 0x20));
    pc::raise_irq(5);
    pc::delivery_point();
    EXPECT_EQ(c.count, 1);
    pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x20));
    EXPECT_EQ(c.count, 2);
    // restore_flags with IF set takes what is pending.
    pc::disable();
    pc::raise_irq(5);
    pc::restore_flags(pc::Regs::IF);
    EXPECT_EQ(c.count, 3);
}

TEST(Interrupts, InServiceLineBlocksUntilEndOfInterrupt) {
    pc::Machine::reset("clock=manual");
    pc::outp(0x21, 0x00);
    pc::outp(0xA1, 0x00);
    std::vector<int> order;
    // Line 3 does not acknowledge at once: it re-enables, and raises line 4 and line 1 inside.
    pc::set_vector(0x0B, pc::far_code([&](pc::Regs&) {
        order.push_back(3);
        pc::raise_irq(4);
        pc::raise_irq(1);
        pc::enable();  // line 1 (higher priority) nests, line 4 waits
        order.push_back(-3);
        pc::outp(0x20, 0x20);
    }));
    pc::set_vector(0x0C, pc::far_code([&](pc::Regs&) {
        order.push_back(4);
        pc::outp(0x20, 0x20);
    }));
    pc::set_vector(0x09, pc::far_code([&](pc::Regs&) {
        order.push_back(1);
        pc::outp(0x20, 0x20);
    }));
    pc::set_vector(0x72, pc::far_code([&](pc::Regs&) {
        order.push_back(10);
        pc::outp(0xA0, 0x20);
        pc::outp(0x20, 0x20);
    }));
    pc::raise_irq(10);
    pc::raise_irq(3);
    pc::delivery_point();
    // Line 10 comes through the cascade on line 2, before 3.
    EXPECT_EQ(order, (std::vector<int>{10, 3, 1, -3, 4}));
    pc::outp(0x20, 0x0B);  // read the in-service register
    EXPECT_EQ(pc::inp(0x20), 0);
}

TEST(Interrupts, InjectedAtAChosenCall) {
    pc::Machine::reset("clock=manual");
    IrqCounter c(3);
    pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x08));
    pc::raise_irq_at_call(3, 3);
    pc::Regs r;
    pc::int86(0x21, r);
    pc::int86(0x21, r);
    EXPECT_EQ(c.count, 0);
    pc::int86(0x21, r);
    EXPECT_EQ(c.count, 1);
}

TEST(Clock, ManualClockRunsEventsInOrderAtTheirTime) {
    pc::Machine::reset("clock=manual");
    EXPECT_EQ(pc::now_ms(), 0u);
    std::vector<std::pair<int, uint64_t>> seen;
    pc::schedule(30, [&] { seen.push_back({2, pc::now_ms()}); });
    pc::schedule(10, [&] { seen.push_back({1, pc::now_ms()}); });
    int gone = pc::schedule(20, [&] { seen.push_back({9, pc::now_ms()}); });
    pc::cancel(gone);
    EXPECT_TRUE(pc::foreground_pending());
    EXPECT_EQ(pc::next_event_ms(), 10u);
    pc::advance_ms(25);
    EXPECT_EQ(pc::now_ms(), 25u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(1, uint64_t(10)));
    // A blocking wait jumps to the next event.
    pc::idle();
    EXPECT_EQ(pc::now_ms(), 30u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(pc::foreground_pending());
    // A poll moves 1 ms, never past the next event.
    pc::schedule(31, [] {});
    pc::poll_advance();
    EXPECT_EQ(pc::now_ms(), 31u);
    pc::poll_advance();
    EXPECT_EQ(pc::now_ms(), 32u);
    // An event already due (set for a moment that has passed) runs now, not a millisecond later.
    uint64_t ran_at = 0;
    pc::schedule(20, [&] { ran_at = pc::now_ms(); });
    pc::poll_advance();
    EXPECT_EQ(ran_at, 32u);
    EXPECT_EQ(pc::now_ms(), 32u);
}

TEST(Clock, BackgroundEventsDoNotKeepARunWaiting) {
    pc::Machine::reset("clock=manual");
    // The BIOS tick is always scheduled, but in the background.
    EXPECT_NE(pc::next_event_ms(), UINT64_MAX);
    EXPECT_FALSE(pc::foreground_pending());
    pc::schedule_background(5, [] {});
    EXPECT_FALSE(pc::foreground_pending());
}

TEST(Clock, RealClockFollowsHostTime) {
    pc::Machine::reset("clock=real");
    uint64_t t0 = pc::now_ms();
    pc::advance_ms(100);  // moves the clock on at once
    EXPECT_GE(pc::now_ms(), t0 + 100);
    bool ran = false;
    pc::schedule(pc::now_ms() + 20, [&] { ran = true; });
    while (!ran) pc::idle();
    EXPECT_GE(pc::now_ms(), t0 + 120);
}

// On the real clock an event runs at the first delivery point once its moment has come, whether
// time reached it by itself or by a jump of the clock; never at a point before.
TEST(Clock, RealClockRunsAnEventAtTheFirstPointAfterItsMoment) {
    pc::Machine::reset("clock=real");
    for (uint64_t ahead : {1u, 7u, 30u}) {
        bool ran = false;
        const uint64_t due = pc::now_ms() + ahead;
        pc::schedule(due, [&] { ran = true; });
        for (;;) {
            const bool time_up = pc::now_ms() >= due;
            pc::delivery_point();
            if (ran) break;
            ASSERT_FALSE(time_up) << "not run at the first point after its moment, " << ahead << " ms ahead";
        }
        EXPECT_GE(pc::now_ms(), due);
    }
    bool ran = false;
    pc::schedule(pc::now_ms() + 60000, [&] { ran = true; });
    pc::delivery_point();
    EXPECT_FALSE(ran);
    pc::advance_ms(60000);
    EXPECT_TRUE(ran);
}

TEST(Trace, LinesGoToTheLogAndTheFile) {
    pc::Machine::reset("clock=manual");
    std::string path = testing::TempDir() + "trace_test.txt";
    std::remove(path.c_str());
    pc::set_trace_file(path);
    pc::tracef("line %d", 1);
    pc::trace("two");
    pc::set_trace_file("");
    ASSERT_GE(pc::trace_log().size(), 2u);
    EXPECT_EQ(pc::trace_log().back(), "two");
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "line 1\ntwo\n");
}

}  // namespace
