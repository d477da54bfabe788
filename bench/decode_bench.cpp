// Display form plus decoding of one received line, per line.
#include "acquisition/display_form.h"
#include "acquisition/reply_decoder.h"

#include <benchmark/benchmark.h>

// Times display_form plus decode_reply on a fixed counter reply to its command, with 100 as the
// previous reading. DoNotOptimize keeps the decoded result from being discarded.
static void BM_CounterLine(benchmark::State& state) {
    const QByteArray line(":010302006496\r\n");
    const QString command(":010300000001FB");
    const Reading pre_x = Reading::number(100);
    for (auto _ : state) {
        Decoded d = decode_reply(display_form(line), command, pre_x);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_CounterLine);

// The same for a scale line, which has no command and a text previous reading.
static void BM_ScaleLine(benchmark::State& state) {
    const QByteArray line("+  12.345kg\r\n");
    const QString command;
    const Reading pre_x = Reading::text("+12.345kg");
    for (auto _ : state) {
        Decoded d = decode_reply(display_form(line), command, pre_x);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_ScaleLine);

BENCHMARK_MAIN();
