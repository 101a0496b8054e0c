// The program's own start-up, menus, dialogs and shutdown on the scripted back end, in a child
// process: what a window test checks that is not about the display (a sheet's choice saved at exit,
// a menu item that sets a setting) without a display, a fixed pace or a window manager. A person's
// answers to the dialogs find the controls by the text they show, as a person reading them would.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session.h"
#include "core/machine.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/winhost.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "win/uiwin.h"

namespace ktr::test {

// Where a dialog step tells what went wrong; the child reports it to the test.
inline int scripted_report_fd = -1;

inline void scripted_report(const std::string &line)
{
    const std::string text = line + "\n";
    if (scripted_report_fd >= 0) {
        ssize_t n = write(scripted_report_fd, text.data(), text.size());
        (void)n;
    }
}

// Serves the queue as the frame end does (the quit message is left).
inline void serve_messages()
{
    hostui_message m;
    while (hostui_peek(&m, false) && m.kind != hostui_msg::quit) {
        uiwin_pump_one_message();
    }
}

// A person at one run of a dialog.
class dialog_person {
public:
    dialog_person(hostui_dialog &d, hostui_dialog_proc proc, void *user) : d_(d), proc_(proc), user_(user) {}
    hostui_dialog &dialog() { return d_; }
    // Presses the button, check box, radio button or sheet page that shows the text (its "&"
    // mnemonic left out): a check box changes, a radio button is chosen.
    void press(const std::string &text)
    {
        const hostui_control *c = find(text, [](hostui_control_kind k) {
            return k == hostui_control_kind::button || k == hostui_control_kind::default_button ||
                   k == hostui_control_kind::check || k == hostui_control_kind::radio;
        });
        if (c == nullptr) {
            return;
        }
        if (!d_.enabled(c->id)) {
            fail("\"" + text + "\" is greyed");
            return;
        }
        if (c->kind == hostui_control_kind::check) {
            d_.set_check(c->id, d_.check(c->id) != 0 ? 0 : 1);
        } else if (c->kind == hostui_control_kind::radio) {
            d_.set_check(c->id, 1);
        }
        send(hostui_dialog_event::command, c->id);
    }
    // Chooses the line of the list that follows the label.
    void choose(const std::string &label, const std::string &line)
    {
        const hostui_control *l = find(label, [](hostui_control_kind k) {
            return k == hostui_control_kind::text || k == hostui_control_kind::group;
        });
        if (l == nullptr) {
            return;
        }
        const auto controls = d_.tmpl->controls;
        for (auto it = controls.begin() + (l - controls.data()) + 1; it != controls.end(); ++it) {
            if (it->kind != hostui_control_kind::combo && it->kind != hostui_control_kind::list) {
                continue;
            }
            const std::vector<std::string> &items = d_.find(it->id)->items;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i] == line) {
                    d_.set_selection(it->id, static_cast<int>(i));
                    send(it->kind == hostui_control_kind::combo ? hostui_dialog_event::command
                                                                : hostui_dialog_event::change,
                         it->id);
                    return;
                }
            }
            fail("the list after \"" + label + "\" has no line \"" + line + "\"");
            return;
        }
        fail("no list follows \"" + label + "\"");
    }
    // A key pressed at a dialog that waits for one (its usage).
    void key(int usage) { send(hostui_dialog_event::key, usage); }
    // Goes to the sheet's page of that title.
    void page(const std::string &title)
    {
        for (const hostui_control &c : d_.tmpl->controls) {
            if (c.id >= PAGE_BASE && c.id < PAGE_BASE + 90 && shown(c.text) == title) {
                send(hostui_dialog_event::command, c.id);
                return;
            }
        }
        fail("no page \"" + title + "\"");
    }
    void fail(const std::string &why) { scripted_report("FAIL in \"" + d_.caption + "\": " + why); }

private:
    static constexpr int PAGE_BASE = 9900;  // the sheets' page buttons
    static std::string shown(const char *text)
    {
        std::string out;
        for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
            if (*p == '&' && p[1] != '\0') {
                ++p;
            }
            out += *p;
        }
        return out;
    }
    template <typename Kinds>
    const hostui_control *find(const std::string &text, Kinds kinds)
    {
        for (const hostui_control &c : d_.tmpl->controls) {
            if (kinds(c.kind) && shown(c.text) == text) {
                return &c;
            }
        }
        fail("no control shows \"" + text + "\"");
        return nullptr;
    }
    void send(hostui_dialog_event event, int id)
    {
        if (proc_ != nullptr) {
            proc_(d_, event, id, user_);
        } else if (event == hostui_dialog_event::command && (id == HOSTUI_IDOK || id == HOSTUI_IDCANCEL)) {
            d_.end(id);
        }
    }

    hostui_dialog &d_;
    hostui_dialog_proc proc_;
    void *user_;
};

// One dialog run: the caption the person expects, and what they do there.
struct dialog_step {
    std::string caption;
    std::function<void(dialog_person &)> act;
};

// How the child went: its exit code (-1: a signal), what went wrong in it, the settings file after.
struct scripted_result {
    int exit_code = -1;
    std::vector<std::string> failures;  // lines the child reported starting with "FAIL"
    std::vector<std::string> reports;   // the other lines it reported
    std::string settings;
    std::string log;
};

// A run of the program on the scripted back end.
struct scripted_run {
    const machine_ops *machine = nullptr;
    void (*set_machine)() = nullptr;  // what the program's entry does for its machine
    std::string section;              // of the settings file, with `settings` under it
    std::string settings;
    std::vector<std::string> options;  // after "-sounddev dummy" and the ROM folders
    std::vector<int> menu_items;       // chosen in order
    std::vector<dialog_step> steps;    // each answers the next dialog that opens
    std::function<void(hostui_script_backend &)> prepare;     // before start-up
    std::function<void(hostui_script_backend &, int)> after;  // after the menu items (the window)
};

// Runs the program's start-up with its windows on the scripted back end in a child process, the
// settings file in the folder. Then the menu items are chosen, the dialogs answered, `after` run and
// the window closed: the program ends through its shutdown, which saves the settings when told to.
inline scripted_result run_scripted(const scripted_run &run, const std::filesystem::path &folder)
{
    const machine_ops &machine = *run.machine;
    const std::string &section = run.section;
    const std::string &settings = run.settings;
    scripted_result result;
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        result.failures.push_back("no C64 ROMs");
        return result;
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    std::ofstream(folder / "zelk.ini", std::ios::binary) << "[" << section << "]\r\nConfirmOnExit=0\r\n" << settings;
    int fds[2];
    if (pipe(fds) != 0) {
        result.failures.push_back("no pipe");
        return result;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        scripted_report_fd = fds[1];
        // A child that hangs ends by itself.
        ::alarm(120);
        const std::string log = (folder / "stderr").string();
        std::freopen(log.c_str(), "w", stderr);
        std::freopen((folder / "stdout").string().c_str(), "w", stdout);
        winhost_set_program_folder(folder.c_str());
        if (run.set_machine != nullptr) {
            run.set_machine();
        }
        auto backend = std::make_unique<hostui_script_backend>(1000000u);
        hostui_script_backend *script = backend.get();
        hostui_set_backend(std::move(backend));
        if (run.prepare) {
            run.prepare(*script);
        }
        auto remaining = std::make_shared<std::size_t>(run.steps.size());
        for (const dialog_step &step : run.steps) {
            script->answer_dialog([step, remaining](hostui_dialog &d, hostui_dialog_proc proc, void *user) {
                --*remaining;
                if (d.caption.rfind(step.caption, 0) != 0) {
                    scripted_report("FAIL: the dialog \"" + d.caption + "\" opened where \"" + step.caption +
                                    "\" was expected");
                }
                dialog_person person(d, proc, user);
                step.act(person);
                if (!d.ended) {
                    scripted_report("FAIL: the dialog \"" + d.caption + "\" was left open");
                }
                return d.ended ? d.result : HOSTUI_IDCANCEL;
            });
        }
        std::vector<std::string> args = {(folder / "ktr").string(), "-sounddev", "dummy", "-directory",
                                         "$$;" + roms + "/C64;" + roms + "/DRIVES"};
        args.insert(args.end(), run.options.begin(), run.options.end());
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        session_config config;
        config.machine = &machine;
        config.argc = static_cast<int>(args.size());
        config.argv = argv.data();
        if (session_open(config) != 0 || uiwin_window_count() == 0) {
            scripted_report("FAIL: the program did not start");
            _exit(3);
        }
        const int window = uiwin_slot(0)->window;
        for (int item : run.menu_items) {
            if (!hostui_choose_menu_item(window, item)) {
                scripted_report("FAIL: the menu item " + std::to_string(item) + " is greyed");
            }
            serve_messages();
        }
        if (*remaining != 0) {
            scripted_report("FAIL: " + std::to_string(*remaining) + " of the dialogs expected did not open");
        }
        if (run.after) {
            run.after(*script, window);
        }
        script->close(window);
        for (;;) {
            uiwin_pump_one_message();  // ends the process at the quit message
        }
    }
    close(fds[1]);
    const child_output out = collect_child(fds[0], pid);
    result.exit_code = out.exit_code;
    for (const std::string &line : out.lines) {
        (line.rfind("FAIL", 0) == 0 ? result.failures : result.reports).push_back(line);
    }
    result.settings = read_text_file(folder / "zelk.ini");
    result.log = read_text_file(folder / "stderr");
    return result;
}

} // namespace ktr::test
