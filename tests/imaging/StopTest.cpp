/*
 * Starts two jobs of one kind against a fake service that holds their requests open, stops the
 * first, and checks that the second is untouched. The second then either gets its answer or is
 * stopped too. The fixture's store, chat, jobs and service are shared by both runs, so the closing
 * texts and the undo list show whether one job's stop or answer leaked into the other. The table
 * gives one row for a kind of job, and the single test body runs once for each row.
 */
#include "tests/imaging/PictureJobsFixture.h"

#include <QPainter>

using namespace ql;
using namespace ql::testing;

namespace {

// The closing texts show the remaining credits times 100, so the 3 sent here reads as "300 credits
// left".
QByteArray imageReply(const QImage& image)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("image"), QString::fromLatin1(pngOf(image).toBase64())},
                                     {QStringLiteral("credits_remaining"), 3}})
        .toJson(QJsonDocument::Compact);
}

// Two jobs of one kind at once: the first is stopped, the second must carry on.
struct TwoJobs {
    const char* name;
    // A plain function pointer: the lambdas in the table capture nothing and get the test's own
    // jobs object passed in.
    void (*start)(PictureJobs&);
    QByteArray path;
    int requestsPerJob;
    QByteArray answer; // what the service sends back at last; empty: the second is stopped too
    QString landed;    // the second's closing text
    QStringList undo;  // the steps made, newest first
};

const TwoJobs kJobs[] = {
    {"Remove", [](PictureJobs& jobs) { jobs.removeRegion(QStringLiteral("pic"), QRectF(0, 0, 20, 15), true); },
     "/api/v1/remove", 1, imageReply(solid(64, 64, qRgb(1, 2, 3))), QStringLiteral("Removed it · 300 credits left"),
     {QStringLiteral("Remove")}},
    {"Extend",
     [](PictureJobs& jobs) {
         jobs.extendModel(QStringLiteral("pic"), redBlock(), QPoint(0, 0), solid(96, 64, qRgb(255, 255, 255)),
                          QRectF(0, 0, 96, 64));
     },
     "/api/v1/remove", 1, imageReply(solid(96, 64, qRgb(0, 0, 255))), QStringLiteral("Finished the new part · 300 credits left"),
     {QStringLiteral("Extend Image")}},
    {"Vectorize", [](PictureJobs& jobs) { jobs.vectorizeSelection(QStringLiteral("color")); }, "/api/v1/vectorize", 1,
     R"({"svg":"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><rect x=\"0\" y=\"0\" width=\"9\" height=\"9\"/></svg>","credits_remaining":3})",
     QStringLiteral("Traced 1 path · 300 credits left"), {QStringLiteral("Vectorize"), QStringLiteral("Artboard")}},
    // Each AI Draw run's board goes again when it is stopped with nothing drawn.
    {"AI Draw", [](PictureJobs& jobs) { jobs.aiDrawSelection(); }, "/api/v1/chat/completions", AIDraw::kOpeningRequests, {}, {},
     {QStringLiteral("AI Draw"), QStringLiteral("AI Draw"), QStringLiteral("Artboard"), QStringLiteral("Artboard")}},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of TwoJobs. Without
// it a failure would print the struct's raw bytes.
void PrintTo(const TwoJobs& job, std::ostream* out) { *out << job.name; }

class StopTest : public PictureJobsFixture, public ::testing::WithParamInterface<TwoJobs> {};

} // namespace

TEST_P(StopTest, StopEndsTheJobItBelongsTo)
{
    const TwoJobs& job = GetParam();
    setPicture(redBlock(), QRectF(0, 0, 64, 64));
    store.setSelection({QStringLiteral("pic")});
    signIn();
    // The last flag holds the request open, which keeps both jobs running until they are stopped
    // or answerHeld is called.
    service.answer(job.path, FakeService::Reply{200, {}, {}, true});

    job.start(jobs);
    ASSERT_TRUE(service.waitForRequests(job.requestsPerJob));
    // Taken before the second start, because activity() then gives the newer job's message.
    const QUuid first = activity()->id;
    job.start(jobs);
    // The count covers both jobs, so one more than the first job's share proves that the second
    // has begun sending.
    ASSERT_TRUE(service.waitForRequests(job.requestsPerJob + 1));
    const QUuid second = activity()->id;
    ASSERT_NE(first, second);

    chat.stop(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.message(first)->running; }, 10000));
    EXPECT_EQ(chat.message(first)->text, QStringLiteral("Stopped."));
    EXPECT_EQ(chat.message(first)->role, ChatRole::assistant);
    EXPECT_TRUE(chat.message(second)->running);
    EXPECT_TRUE(chat.canStop(second));

    if (job.answer.isEmpty()) {
        chat.stop(second);
    } else {
        // Both held requests are answered: only the one still wanted may land.
        service.answerHeld(FakeService::Reply{200, job.answer, {}, false});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.message(second)->running; }, 10000));
    EXPECT_EQ(chat.message(second)->text, job.answer.isEmpty() ? QStringLiteral("Stopped.") : job.landed);
    // Checked again after the second job ended: a late answer must not overwrite the stopped
    // message.
    EXPECT_EQ(chat.message(first)->text, QStringLiteral("Stopped."));
    EXPECT_EQ(undoNames(), job.undo);
}

INSTANTIATE_TEST_SUITE_P(EachKind, StopTest, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<TwoJobs>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "AI Draw" becomes "AIDraw".
                             return QString::fromLatin1(info.param.name).remove(QLatin1Char(' ')).toStdString();
                         });
