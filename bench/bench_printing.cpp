// Receipt printing: an 80 mm sale receipt with 30 item lines rendered at 576 dots and turned
// into its ESC/POS stream (the raw job's bytes), and the two halves apart.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdlib>

#include "printing/escpos_receipt.h"
#include "printing/print_service.h"
#include "printing/receipt_image.h"

namespace {

// The figures of the rows and the totals agree by construction: 2 pieces at 2.5 make 5 a row, so
// 30 lines end in a total of 150.
QString saleReceipt(int lines) {
    tpos::ReceiptText text;
    text.marker()
        .line("C", {"فاتورة مبيعات"})
        .line("C", {"متجر الأمل للمواد الغذائية"})
        .line("C", {"0790 123 456"})
        .line("M", {"رقم الفاتورة: 1024"})
        .line("M", {"التاريخ والوقت: 2026-03-14 09:05"})
        .line("M", {"العميل: سامي الخطيب"})
        .line("S", {})
        .line("H", {"الاسم", "الكمية", "السعر", "المجموع"});
    for (int i = 1; i <= lines; ++i) {
        // The counter stands in the name twice, so no two rows carry the same text.
        text.line("R", {QString::number(i) + ". عصير برتقال طبيعي " + QString::number(i), "2", "2.5", "5"});
    }
    // The factor 5 repeats the row total above; a change to one needs the other.
    text.line("S", {})
        .line("T", {"عدد الأصناف", QString::number(lines)})
        .line("T", {"المجموع", QString::number(lines * 5) + " $"})
        .line("T", {"المدفوع", QString::number(lines * 5) + " $"})
        .line("C", {"شكراً لزيارتكم"});
    return text.text();
}

void BM_RenderAndRasterise(benchmark::State& state) {
    const QString text = saleReceipt(30);
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray stream = tpos::buildEscposReceiptNow(text, 576, 320);
        bytes = stream.size();
        // Without this the compiler could drop work whose result nobody reads.
        benchmark::DoNotOptimize(stream.data());
    }
    state.counters["escpos_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderAndRasterise)->Unit(benchmark::kMillisecond);

void BM_RenderOnly(benchmark::State& state) {
    const QString text = saleReceipt(30);
    int height = 0;
    for (auto _ : state) {
        // The image dies at the end of each pass, so releasing its pixels is timed too.
        const QImage image = tpos::renderReceiptImageNow(text, 576);
        height = image.height();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["image_rows"] = height;
}
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMillisecond);

void BM_RasteriseOnly(benchmark::State& state) {
    // Rendered once before the loop, which leaves only the conversion to bytes in the timing.
    const QImage image = tpos::renderReceiptImageNow(saleReceipt(30), 576);
    for (auto _ : state) {
        // The view borrows the image's pixels without a copy, so the image must outlive the call.
        // Width and the final 320 match BM_RenderAndRasterise, which keeps the halves comparable
        // with the whole.
        const QByteArray stream = tpos::escposRaster(QByteArrayView(image.constBits(), image.sizeInBytes()),
                                                     image.width(), image.height(), 320);
        benchmark::DoNotOptimize(stream.data());
    }
}
BENCHMARK(BM_RasteriseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must run before the application object, which picks its platform as it is constructed. The
    // final 0 keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // fonts need a GUI application, not a display
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv; anything left over ends the run with
    // code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
