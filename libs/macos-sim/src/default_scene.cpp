// The built-in desktop: two displays, three user Spaces and a full-screen
// Space on the built-in display, a dozen applications and about thirty
// windows, some minimized and some on other Spaces.
#include <string_view>

namespace sim {

std::string_view default_scene_text() {
    // Each of the 31 windows stands in "stacking" exactly once, the four minimized ones last. A
    // tabbed window's title equals that of its active tab. Display 2 starts at x = 1728, so window
    // 104 at x = 1900 lies 172 points into it, on Space 12. Dock items are 64 wide from x = 420,
    // so id 16 sits at 420 + 13 * 64 = 1252. Some entries are odd cases: pids 423 and 431 share a
    // bundle id and differ in "args", pid 540 has a null bundle id, and windows 122 and 202 have a
    // blank title but a "ws_name".
    return R"JSON({
  "displays": [
    {"id": 1, "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "frame": [0, 0, 1728, 1117], "scale": 2, "main": true,
     "spaces": [{"id": 1, "type": 0}, {"id": 3, "type": 0}, {"id": 4, "type": 0}, {"id": 7, "type": 4}],
     "current": 1},
    {"id": 2, "uuid": "9F1C5E44-61B2-4C7A-8E0B-2A3D7F6C1B90", "frame": [1728, 0, 2560, 1440], "scale": 1,
     "spaces": [{"id": 12, "type": 0}], "current": 12}
  ],
  "apps": [
    {"pid": 388, "bundle_id": "com.apple.dock", "name": "Dock", "policy": "prohibited",
     "executable": "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock",
     "bundle_path": "/System/Library/CoreServices/Dock.app",
     "windows": [{"number": 20, "title": "Dock", "bounds": [0, 1037, 1728, 80], "level": 20, "spaces": "all",
                  "role": "AXWindow", "subrole": "AXUnknown", "ax": false}],
     "children": [2],
     "ui": [
       {"id": 2, "role": "AXList", "children": [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]},
       {"id": 3, "role": "AXDockItem", "title": "Finder", "frame": [420, 1045, 64, 64]},
       {"id": 4, "role": "AXDockItem", "title": "Safari", "frame": [484, 1045, 64, 64]},
       {"id": 5, "role": "AXDockItem", "title": "Google Chrome", "frame": [548, 1045, 64, 64]},
       {"id": 6, "role": "AXDockItem", "title": "Terminal", "frame": [612, 1045, 64, 64]},
       {"id": 7, "role": "AXDockItem", "title": "Mail", "frame": [676, 1045, 64, 64]},
       {"id": 8, "role": "AXDockItem", "title": "Notes", "frame": [740, 1045, 64, 64]},
       {"id": 9, "role": "AXDockItem", "title": "Code", "frame": [804, 1045, 64, 64]},
       {"id": 10, "role": "AXDockItem", "title": "Messages", "frame": [868, 1045, 64, 64]},
       {"id": 11, "role": "AXDockItem", "title": "Music", "frame": [932, 1045, 64, 64]},
       {"id": 12, "role": "AXDockItem", "title": "Preview", "frame": [996, 1045, 64, 64]},
       {"id": 13, "role": "AXDockItem", "title": "Calendar", "frame": [1060, 1045, 64, 64]},
       {"id": 14, "role": "AXDockItem", "title": "Slack", "frame": [1124, 1045, 64, 64]},
       {"id": 15, "role": "AXDockItem", "title": "Python", "frame": [1188, 1045, 64, 64]},
       {"id": 16, "role": "AXDockItem", "title": "Trash", "frame": [1252, 1045, 64, 64]}
     ]},
    {"pid": 401, "bundle_id": "com.apple.finder", "name": "Finder",
     "executable": "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder",
     "bundle_path": "/System/Library/CoreServices/Finder.app", "icon": {"color": "#3d8bf2"},
     "windows": [
       {"number": 101, "title": "Downloads", "bounds": [180, 140, 920, 560], "spaces": [1]},
       {"number": 102, "title": "Documents", "bounds": [220, 180, 920, 560], "spaces": [3]},
       {"number": 103, "title": "Applications", "bounds": [260, 220, 920, 560], "spaces": [1], "minimized": true},
       {"number": 104, "title": "Desktop", "bounds": [1900, 120, 900, 600], "spaces": [12]}
     ]},
    {"pid": 412, "bundle_id": "com.apple.Safari", "name": "Safari",
     "executable": "/Applications/Safari.app/Contents/MacOS/Safari", "bundle_path": "/Applications/Safari.app",
     "icon": {"color": "#1e90ff"},
     "windows": [
       {"number": 111, "title": "Apple", "bounds": [60, 40, 1400, 960], "spaces": [1], "script_id": 8102,
        "tabs": [{"title": "Apple", "url": "https://www.apple.com/", "active": true},
                 {"title": "Weather \u2014 Lisbon", "url": "https://weather.example.com/lisbon"}]},
       {"number": 112, "title": "korvel/korvel: Keyboard-driven switcher", "bounds": [80, 60, 1400, 960], "spaces": [3],
        "script_id": 8110,
        "tabs": [{"title": "Pull requests \u00b7 korvel/korvel", "url": "https://github.com/korvel/korvel/pulls"},
                 {"title": "korvel/korvel: Keyboard-driven switcher", "url": "https://github.com/korvel/korvel", "active": true},
                 {"title": "Issues \u00b7 korvel/korvel", "url": "https://github.com/korvel/korvel/issues"}]},
       {"number": 113, "title": "Hacker News", "bounds": [1800, 40, 1600, 1200], "spaces": [12], "script_id": 8117,
        "tabs": [{"title": "Hacker News", "url": "https://news.ycombinator.com/", "active": true}]}
     ]},
    {"pid": 423, "bundle_id": "com.google.Chrome", "name": "Google Chrome",
     "executable": "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
     "bundle_path": "/Applications/Google Chrome.app", "icon": {"color": "#f4c20d"},
     "args": ["--profile-directory=Default"],
     "windows": [
       {"number": 121, "title": "Inbox (3) - alex@example.com - Gmail", "bounds": [100, 50, 1440, 980], "spaces": [1],
        "script_id": 1953,
        "tabs": [{"title": "Inbox (3) - alex@example.com - Gmail", "url": "https://mail.google.com/mail/u/0/#inbox", "active": true},
                 {"title": "Google Calendar - Week of 9 March", "url": "https://calendar.google.com/calendar/u/0/r/week"},
                 {"title": "Add tab search by korvel-dev \u00b7 Pull Request #214", "url": "https://github.com/korvel/korvel/pull/214"}]},
       {"number": 122, "title": "", "bounds": [900, 300, 320, 240], "spaces": [1], "subrole": "AXUnknown", "ws_name": "Downloads bubble"},
       {"number": 123, "title": "Quarterly plan - Google Docs", "bounds": [120, 70, 1440, 980], "spaces": [4],
        "script_id": 1961,
        "tabs": [{"title": "Quarterly plan - Google Docs", "url": "https://docs.google.com/document/d/1qX7plan/edit", "active": true},
                 {"title": "Budget 2026 - Google Sheets", "url": "https://docs.google.com/spreadsheets/d/1bUdget/edit"}]},
       {"number": 124, "title": "Lo-fi beats - YouTube", "bounds": [140, 90, 1280, 800], "spaces": [1], "minimized": true,
        "script_id": 1974,
        "tabs": [{"title": "Lo-fi beats - YouTube", "url": "https://www.youtube.com/watch?v=jfKfPfyJRdk", "active": true}]}
     ]},
    {"pid": 431, "bundle_id": "com.google.Chrome", "name": "Google Chrome",
     "executable": "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
     "bundle_path": "/Applications/Google Chrome.app", "icon": {"color": "#f4c20d"},
     "args": ["--user-data-dir=/Users/alex/Library/Application Support/Google/Chrome Work",
              "--profile-directory=Profile 1", "--remote-debugging-port=9222"],
     "windows": [
       {"number": 131, "title": "Sprint board - Jira", "bounds": [160, 60, 1440, 980], "spaces": [3], "script_id": 2210,
        "tabs": [{"title": "Sprint board - Jira", "url": "https://acme.atlassian.net/jira/software/projects/KOR/boards/7", "active": true}]},
       {"number": 132, "title": "Release notes - Confluence", "bounds": [1760, 60, 1600, 1200], "spaces": [12],
        "script_id": 2235,
        "tabs": [{"title": "Release notes - Confluence", "url": "https://acme.atlassian.net/wiki/spaces/KOR/pages/88", "active": true}]}
     ]},
    {"pid": 440, "bundle_id": "com.apple.Terminal", "name": "Terminal",
     "executable": "/System/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal",
     "bundle_path": "/System/Applications/Utilities/Terminal.app", "icon": {"color": "#2b2b2b"},
     "windows": [
       {"number": 141, "title": "alex \u2014 -zsh \u2014 120\u00d736", "bounds": [300, 300, 960, 600], "spaces": [1]},
       {"number": 142, "title": "alex \u2014 ssh build-01 \u2014 120\u00d736", "bounds": [320, 320, 960, 600], "spaces": [4]},
       {"number": 143, "title": "htop", "bounds": [340, 340, 960, 600], "spaces": [3]}
     ]},
    {"pid": 452, "bundle_id": "com.apple.mail", "name": "Mail",
     "executable": "/System/Applications/Mail.app/Contents/MacOS/Mail", "bundle_path": "/System/Applications/Mail.app",
     "icon": {"color": "#4aa3ff"},
     "windows": [
       {"number": 151, "title": "Inbox \u2013 iCloud (12 messages)", "bounds": [40, 40, 1300, 900], "spaces": [1]},
       {"number": 152, "title": "New Message", "bounds": [500, 200, 700, 600], "spaces": [1], "subrole": "AXStandardWindow"}
     ]},
    {"pid": 463, "bundle_id": "com.apple.Notes", "name": "Notes",
     "executable": "/System/Applications/Notes.app/Contents/MacOS/Notes", "bundle_path": "/System/Applications/Notes.app",
     "icon": {"color": "#ffd60a"},
     "windows": [
       {"number": 161, "title": "Notes", "bounds": [200, 100, 1000, 700], "spaces": [3]},
       {"number": 162, "title": "Shopping list", "bounds": [220, 120, 600, 500], "spaces": [4]}
     ]},
    {"pid": 474, "bundle_id": "com.microsoft.VSCode", "name": "Code",
     "executable": "/Applications/Visual Studio Code.app/Contents/MacOS/Electron",
     "bundle_path": "/Applications/Visual Studio Code.app", "icon": {"color": "#0065a9"},
     "windows": [
       {"number": 171, "title": "switcher.cpp \u2014 korvel", "bounds": [0, 0, 1728, 1117], "spaces": [7]},
       {"number": 172, "title": "README.md \u2014 korvel", "bounds": [100, 60, 1400, 950], "spaces": [4]}
     ]},
    {"pid": 485, "bundle_id": "com.apple.MobileSMS", "name": "Messages",
     "executable": "/System/Applications/Messages.app/Contents/MacOS/Messages",
     "bundle_path": "/System/Applications/Messages.app", "icon": {"color": "#34c759"},
     "windows": [
       {"number": 181, "title": "Messages", "bounds": [600, 150, 800, 700], "spaces": [1], "minimized": true}
     ]},
    {"pid": 496, "bundle_id": "com.apple.Music", "name": "Music",
     "executable": "/System/Applications/Music.app/Contents/MacOS/Music", "bundle_path": "/System/Applications/Music.app",
     "icon": {"color": "#fa2d48"},
     "windows": [
       {"number": 191, "title": "Music", "bounds": [150, 80, 1200, 800], "spaces": [4]}
     ]},
    {"pid": 507, "bundle_id": "com.apple.Preview", "name": "Preview",
     "executable": "/System/Applications/Preview.app/Contents/MacOS/Preview",
     "bundle_path": "/System/Applications/Preview.app", "icon": {"color": "#8e8e93"},
     "windows": [
       {"number": 201, "title": "invoice-2026-11.pdf", "bounds": [400, 100, 800, 900], "spaces": [1]},
       {"number": 202, "title": "  ", "ws_name": "scan-0042.png", "bounds": [420, 120, 700, 700], "spaces": [3]}
     ]},
    {"pid": 518, "bundle_id": "com.apple.iCal", "name": "Calendar",
     "executable": "/System/Applications/Calendar.app/Contents/MacOS/Calendar",
     "bundle_path": "/System/Applications/Calendar.app", "icon": {"color": "#ff3b30"},
     "windows": [
       {"number": 211, "title": "Calendar", "bounds": [1900, 100, 1400, 1000], "spaces": [12]}
     ]},
    {"pid": 529, "bundle_id": "com.tinyspeck.slackmacgap", "name": "Slack",
     "executable": "/Applications/Slack.app/Contents/MacOS/Slack", "bundle_path": "/Applications/Slack.app",
     "icon": {"color": "#4a154b"},
     "windows": [
       {"number": 221, "title": "general (Channel) - Acme - Slack", "bounds": [90, 70, 1300, 900], "spaces": [3]},
       {"number": 222, "title": "Huddle", "bounds": [1200, 700, 400, 300], "spaces": [3], "minimized": true}
     ]},
    {"pid": 540, "bundle_id": null, "name": "Python",
     "executable": "/opt/homebrew/Cellar/python@3.12/3.12.7/Frameworks/Python.framework/Versions/3.12/Resources/Python.app/Contents/MacOS/Python",
     "icon": {"color": "#777777"},
     "windows": [
       {"number": 231, "title": "Figure 1", "bounds": [700, 250, 640, 480], "spaces": [1]}
     ]}
  ],
  "stacking": [141, 121, 111, 151, 152, 101, 201, 231, 122, 20, 102, 112, 131, 143, 161, 221, 202, 123, 142, 172, 162,
               191, 171, 113, 132, 104, 211, 103, 124, 181, 222],
  "permissions": {"accessibility": true, "screen_recording": true, "input_monitoring": "granted"}
}
)JSON";
}

}  // namespace sim
