#include "penwise/ui/qt_secret_storage.hpp"

#include <qt6keychain/keychain.h>

#include <QObject>
#include <QString>


namespace penwise::ui {

namespace {

template <class T>
using result = async::async_result<T>;

QString to_qstring(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::wstring error_text(const QKeychain::Job& job)
{
    const QString text = job.errorString();
    return text.isEmpty() ? std::wstring(L"The secret store is not available.") : text.toStdWString();
}

} // namespace

/// Record of one keychain job, freed once it has both finished and been released.
class qt_secret_storage::operation : public async::operation_record {
public:
    explicit operation(std::function<void(const QKeychain::Job&)> finish) : finish_job(std::move(finish)) {}

private:
    friend class qt_secret_storage;

    /// The storage is going: the job's end is never reported.
    void abandon() override { finish_job = nullptr; }

    std::function<void(const QKeychain::Job&)> finish_job;
};

qt_secret_storage::qt_secret_storage(std::string service_name)
    : service(std::move(service_name)), receiver(std::make_unique<QObject>())
{
}

qt_secret_storage::~qt_secret_storage()
{
    receiver.reset();
    // A record whose handle still exists is detached and freed by its release;
    // the owner of the handle may well outlive the storage.
    operations.detach_all();
}

async::operation_handle qt_secret_storage::start(QKeychain::Job* job,
                                                 std::function<void(const QKeychain::Job&)> finish)
{
    auto* op = new operation(std::move(finish));
    operations.add(op);
    // Jobs delete themselves after `finished`; they are never deleted while
    // running, as the keychain back end still refers to them then.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, receiver.get(),
                     [this, op](QKeychain::Job* finished) { on_finished(op, *finished); });
    job->start();
    return async::operation_handle(op);
}

void qt_secret_storage::on_finished(operation* op, const QKeychain::Job& job)
{
    if (!operations.contains(op)) {
        return;
    }
    auto finish = std::move(op->finish_job);
    op->finish_job = nullptr;
    // A completion that drops its own handle stops nothing and frees nothing
    // under this call; the record goes once it is completed below.
    op->set_completed();
    if (!op->is_cancelled() && finish) {
        finish(job);
    }
    op->complete();
}

async::operation_handle qt_secret_storage::read(const std::string& key,
                                                const completion<std::optional<std::wstring>>& done)
{
    auto* job = new QKeychain::ReadPasswordJob(to_qstring(service));
    job->setKey(to_qstring(key));
    return start(job, [done](const QKeychain::Job& finished) {
        using answer = result<std::optional<std::wstring>>;
        if (!done) {
            return;
        }
        switch (finished.error()) {
        case QKeychain::NoError:
            done(answer::success(static_cast<const QKeychain::ReadPasswordJob&>(finished).textData().toStdWString()));
            break;
        case QKeychain::EntryNotFound:
            done(answer::success(std::nullopt));
            break;
        default:
            done(answer::failure(error_text(finished)));
            break;
        }
    });
}

async::operation_handle qt_secret_storage::write(const std::string& key, const std::wstring& secret,
                                                 const completion<bool>& done)
{
    auto* job = new QKeychain::WritePasswordJob(to_qstring(service));
    job->setKey(to_qstring(key));
    job->setTextData(QString::fromStdWString(secret));
    return start(job, [done](const QKeychain::Job& finished) {
        if (!done) {
            return;
        }
        if (finished.error() == QKeychain::NoError) {
            done(result<bool>::success(true));
        } else {
            done(result<bool>::failure(error_text(finished)));
        }
    });
}

async::operation_handle qt_secret_storage::remove(const std::string& key, const completion<bool>& done)
{
    auto* job = new QKeychain::DeletePasswordJob(to_qstring(service));
    job->setKey(to_qstring(key));
    return start(job, [done](const QKeychain::Job& finished) {
        if (!done) {
            return;
        }
        if (finished.error() == QKeychain::NoError || finished.error() == QKeychain::EntryNotFound) {
            done(result<bool>::success(true));
        } else {
            done(result<bool>::failure(error_text(finished)));
        }
    });
}

} // namespace penwise::ui
