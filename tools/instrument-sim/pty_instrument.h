#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;
class QTimer;

// A simulated instrument behind a pseudo-terminal: a Modbus ASCII counter or a scale.
// The program under test opens `port_name()` as it would open a real serial port.
class PtyInstrument : public QObject {
    Q_OBJECT
  public:
    enum class Kind { Counter, Scale };
    enum class Fault { None, Silence, CutLine, Garbage, NoLineEnd, Stx, Apostrophe };

    // With a `link` path the port is reached through that symbolic link, which survives
    // the port vanishing and coming back.
    explicit PtyInstrument(Kind kind, QString link = {}, QObject* parent = nullptr);
    ~PtyInstrument() override;

    bool start();   // opens the pseudo-terminal (again)
    void vanish();  // closes it: opening the port fails until start()
    bool running() const { return master_ >= 0; }
    QString port_name() const;
    QString error() const { return error_; }

    void set_fault(Fault fault) { fault_ = fault; }
    Fault fault() const { return fault_; }
    // Counter: the register; it grows by `step` after each answer (0 keeps it).
    void set_register(quint16 value, int step = 0) {
        register_ = value;
        step_ = step;
    }
    quint16 register_value() const { return register_; }
    // Scale: the weight; it changes by `step` after each answer.
    void set_weight(double kg, double step = 0) {
        weight_ = kg;
        weight_step_ = step;
    }
    double weight() const { return weight_; }
    // Answers every request with exactly these bytes instead.
    void set_raw_reply(std::function<QByteArray(const QByteArray& request)> reply) {
        raw_reply_ = std::move(reply);
    }

    // Sends bytes now, unasked, as an instrument that talks on its own does.
    void send(const QByteArray& bytes) { write_all(bytes); }

    // The latest requests received (each up to its LF) and the answers sent.
    const QList<QByteArray>& requests() const { return requests_; }
    const QList<QByteArray>& answers() const { return answers_; }
    qint64 exchanges() const { return exchanges_; }
    static constexpr int kKept = 1000;

    static QByteArray counter_reply(const QByteArray& request, quint16 value);
    static QByteArray scale_line(double kg);
    static quint8 lrc(const QByteArray& bytes);

  signals:
    void answered(const QByteArray& request, const QByteArray& answer);

  private:
    void on_readable();
    QByteArray answer_for(const QByteArray& request);
    void write_all(const QByteArray& bytes);

    Kind kind_;
    QString link_;
    QString slave_path_;
    QString error_;
    int master_ = -1;
    int keeper_ = -1;  // our own handle on the slave, so the master never sees a hang-up
    QSocketNotifier* notifier_ = nullptr;
    QByteArray inbox_;
    Fault fault_ = Fault::None;
    quint16 register_ = 100;
    int step_ = 0;
    double weight_ = 12.345;
    double weight_step_ = 0;
    std::function<QByteArray(const QByteArray&)> raw_reply_;
    QList<QByteArray> requests_;
    QList<QByteArray> answers_;
    qint64 exchanges_ = 0;
};
