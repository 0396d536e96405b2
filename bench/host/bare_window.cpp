// The anchor of the host's start-up benchmark: a bare Qt Widgets program
// that opens one window with one line of text (in Chinese, as the host's
// windows are, so that it finds its fonts as the host does) and waits. With VOREL_PAINTED_FD=N in the
// environment it writes "painted\n" to descriptor N once the window has been
// painted for the first time, as the host program does.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

namespace {

class Window : public QWidget {
 public:
  explicit Window(int fd) : fd_(fd) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    // Reported once the paint has reached the screen, after this event.
    if (fd_ >= 0) QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
  }

 private:
  void report() {
    if (fd_ < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd_, "painted\n", 8);
    ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* fd = std::getenv("VOREL_PAINTED_FD");
  Window window(fd && *fd ? std::atoi(fd) : -1);
  window.setWindowTitle("bare");
  window.resize(800, 600);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QString::fromUtf8("社区管理信息系统"), &window));
  window.show();
  return app.exec();
}
