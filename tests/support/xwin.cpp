// tavro-xwin: what the end-to-end runs need from an X server that Debian's
// xdotool cannot do: ask a window politely to close (WM_DELETE_WINDOW, as a
// window manager's close button does), and grab the screen or one window to
// a PNG. Windows are named by their exact title.
//
//   tavro-xwin find TITLE             prints the ids of the viewable windows
//   tavro-xwin close TITLE            sends WM_DELETE_WINDOW to each of them
//   tavro-xwin grab FILE.png [TITLE]  the whole screen, or the first window
//   tavro-xwin pixel TITLE X Y        prints the colour at a point as RRGGBB
//
// Exit status: 0 done, 1 no such window, 2 bad use or no X server.
#include <xcb/xcb.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

class Display {
 public:
  Display() {
    conn_ = xcb_connect(nullptr, &screenNumber_);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber_ && it.rem; ++i) xcb_screen_next(&it);
    screen_ = it.data;
  }
  ~Display() { xcb_disconnect(conn_); }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool ok() const { return screen_ != nullptr; }
  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t root() const { return screen_->root; }

  xcb_atom_t atom(const char* name) const {
    auto r = own(xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::optional<std::string> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) const {
    auto r = own(xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, prop, type, 0, 4096), nullptr));
    if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
    auto* data = static_cast<const char*>(xcb_get_property_value(r.get()));
    return std::string(data, xcb_get_property_value_length(r.get()));
  }

  // The title as a window manager shows it: the UTF-8 name first.
  std::optional<std::string> title(xcb_window_t w) const {
    static const xcb_atom_t netName = atom("_NET_WM_NAME");
    static const xcb_atom_t utf8 = atom("UTF8_STRING");
    if (auto t = property(w, netName, utf8)) return t;
    return property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
  }

  bool viewable(xcb_window_t w) const {
    auto r = own(xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr));
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // Every viewable window with that exact title, searched through the whole
  // tree, so it does not matter whether a window manager reparented it.
  std::vector<xcb_window_t> find(const std::string& wanted) const {
    std::vector<xcb_window_t> found;
    std::vector<xcb_window_t> todo{root()};
    while (!todo.empty()) {
      xcb_window_t w = todo.back();
      todo.pop_back();
      auto tree = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
      if (!tree) continue;
      xcb_window_t* kids = xcb_query_tree_children(tree.get());
      for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) todo.push_back(kids[i]);
      if (w == root() || !viewable(w)) continue;
      if (auto t = title(w); t && *t == wanted) found.push_back(w);
    }
    return found;
  }

  bool sendDelete(xcb_window_t w) const {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    auto err = own(xcb_request_check(
        conn_, xcb_send_event_checked(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev))));
    if (err) std::fprintf(stderr, "tavro-xwin: send failed, X error %d\n", err->error_code);
    return !err;
  }

  // The window's pixels as they are on the screen now (a 24- or 32-bit
  // TrueColor visual, which is what Xvfb and every desktop today give).
  std::optional<QImage> grab(xcb_window_t w) const {
    auto geo = own(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr));
    if (!geo) return std::nullopt;
    auto img = own(xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, geo->width, geo->height, ~0u), nullptr));
    if (!img || (img->depth != 24 && img->depth != 32)) return std::nullopt;
    const uchar* data = xcb_get_image_data(img.get());
    int len = xcb_get_image_data_length(img.get());
    int stride = geo->height ? len / geo->height : 0;
    if (stride < geo->width * 4) return std::nullopt;
    QImage out(data, geo->width, geo->height, stride, QImage::Format_RGB32);
    return out.copy();  // detach from the reply before it is freed
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: tavro-xwin find TITLE | close TITLE | grab FILE.png [TITLE] | pixel TITLE X Y\n");
  return 2;
}

int noWindow(const std::string& title) {
  std::fprintf(stderr, "tavro-xwin: no viewable window titled \"%s\"\n", title.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  Display x;
  if (!x.ok()) {
    std::fprintf(stderr, "tavro-xwin: cannot open the X display\n");
    return 2;
  }

  if (cmd == "find" || cmd == "close") {
    if (argc != 3) return usage();
    auto wins = x.find(argv[2]);
    if (wins.empty()) return noWindow(argv[2]);
    for (xcb_window_t w : wins) {
      if (cmd == "find") std::printf("%u\n", w);
      else if (!x.sendDelete(w)) return 2;
    }
    return 0;
  }

  if (cmd == "grab") {
    if (argc > 4) return usage();
    xcb_window_t w = x.root();
    if (argc == 4) {
      auto wins = x.find(argv[3]);
      if (wins.empty()) return noWindow(argv[3]);
      w = wins.front();
    }
    auto img = x.grab(w);
    if (!img || !img->save(QString::fromLocal8Bit(argv[2]), "PNG")) {
      std::fprintf(stderr, "tavro-xwin: could not grab the window to %s\n", argv[2]);
      return 2;
    }
    return 0;
  }

  if (cmd == "pixel") {
    if (argc != 5) return usage();
    auto wins = x.find(argv[2]);
    if (wins.empty()) return noWindow(argv[2]);
    auto img = x.grab(wins.front());
    int px = std::atoi(argv[3]), py = std::atoi(argv[4]);
    if (!img || !img->valid(px, py)) {
      std::fprintf(stderr, "tavro-xwin: no pixel at %d,%d\n", px, py);
      return 2;
    }
    std::printf("%06X\n", img->pixel(px, py) & 0xFFFFFFu);
    return 0;
  }
  return usage();
}
