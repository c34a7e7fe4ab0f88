/*
 * Joins the update checker and the download engine to the work thread. It installs the task bodies
 * for tkCheckUpdate and tkDownloadAllComponents, and replaces the engine's callbacks with ones
 * that check finished component downloads and pass window events through a raise function.
 * Stopping goes through one process-wide StopWaiter: StopDownloadEngine stores the caller's
 * callback before calling StopAll, so a stop event that comes at once still finds it, and
 * OnStopped fires it.
 */
#include "online/UpdateWiring.h"

#include <memory>
#include <mutex>

#include "base/Log.h"
#include "base/Text.h"
#include "engine/TaskThread.h"
#include "engine/WorkThread.h"
#include "online/UpdateClass.h"
#include "online/XunleiClass.h"

namespace kv {
namespace {

// One waiter for the engine's stop, shared by the engine's event and the caller.
struct StopWaiter {
    std::mutex lock;
    std::function<void()> stopped;
    // The callback is taken out and cleared under the lock but called outside it, so it runs at
    // most once per store and may call StopDownloadEngine again without blocking on this mutex.
    // With nothing stored, Fire does nothing.
    void Fire() {
        std::function<void()> fn;
        {
            std::scoped_lock guard(lock);
            fn = std::move(stopped);
            stopped = nullptr;
        }
        if (fn) fn();
    }
};

// A new waiter is made only on first use or for a different engine. OnStopped asks with the same
// engine, so it reaches the waiter that StopDownloadEngine filled.
std::shared_ptr<StopWaiter>& Waiter(TXunleiClass& engine) {
    // One engine per program; the waiter lives as long as the process.
    static std::mutex lock;
    static TXunleiClass* owner = nullptr;
    static std::shared_ptr<StopWaiter> waiter;
    std::scoped_lock guard(lock);
    if (owner != &engine || !waiter) {
        owner = &engine;
        waiter = std::make_shared<StopWaiter>();
    }
    return waiter;
}

}  // namespace

void StopDownloadEngine(TXunleiClass& engine, std::function<void()> stopped) {
    // An idle engine raises no stop event, so the callback runs at once and no waiter is touched.
    if (!engine.IsBusy()) {
        if (stopped) stopped();
        return;
    }
    std::shared_ptr<StopWaiter> waiter = Waiter(engine);
    {
        std::scoped_lock guard(waiter->lock);
        // A later stop request replaces a callback that is still waiting; only the latest is
        // fired.
        waiter->stopped = std::move(stopped);
    }
    engine.StopAll();
}

void WireUpdateChecker(TWorkThread& worker, TXunleiClass& engine, TUpdateClass& checker, UpdateWiringOptions options) {
    checker.OnUpdateAvailable = [&worker] { worker.UpdaterNotice(); };

    worker.SetTaskBody(tkCheckUpdate, [&checker](TTaskThread& task) {
        {
            // While the hook lives, cancelling the task aborts the checker's transfers. The inner
            // scope releases the hook and the check lock before Finish.
            CancelHook abort(task, [&checker] { checker.AbortTransfers(); });
            std::unique_lock lock(checker.CheckLock());
            // Option true means check only; otherwise the document is cached before the check.
            const bool check_only = task.Option;
            if (!check_only) checker.CacheDocument();
            task.Worker.UpdateWatch = true;
            checker.SetChecking(true);
            checker.CheckComponents(3, check_only, 1, 1);
            checker.SetChecking(false);
            task.Worker.UpdateWatch = false;
        }
        task.Finish();
    });
    worker.SetTaskBody(tkDownloadAllComponents, [&checker](TTaskThread& task) {
        // The frame's check (mask 3, level 2) has downloaded and installed
        // everything; what is complete now is the offline copy.
        if (checker.BasicComplete() && checker.RequestedComplete()) checker.CacheDocument();
        task.Finish();
    });

    WireDownloadEvents(engine, checker, std::move(options),
                       [&worker](std::function<void(WorkThreadEvents&)> fn) { worker.RaiseOnMain(std::move(fn)); });
}

void WireDownloadEvents(TXunleiClass& engine, TUpdateClass& checker, UpdateWiringOptions options,
                        RaiseWindowEvent raise) {
    auto category = [](const TMyDownTaskInfo& task) { return static_cast<int>(task.ShowFlag); };
    engine.OnTaskStart = [raise, category](TXunleiClass&, TMyDownTaskInfo& task) {
        const int c = category(task);
        raise([c](WorkThreadEvents& e) {
            if (e.OnDownloadFinished) e.OnDownloadFinished(c);
        });
    };
    engine.OnProgress = [raise](TXunleiClass& xl) {
        const int c = static_cast<int>(xl.LastShowFlag());
        raise([c](WorkThreadEvents& e) {
            if (e.OnDownloadStateChanged) e.OnDownloadStateChanged(c);
        });
    };
    // Only Component downloads are checked; other kinds count as verified. An item the checker
    // does not know returns without raising any window event. Without a fingerprint option, the
    // actual fingerprint is "", which fails every item that publishes a hash.
    engine.OnTaskComplete = [raise, &checker, category, fingerprint = options.fingerprint](TXunleiClass&,
                                                                                             TMyDownTaskInfo& task) {
        const int c = category(task);
        bool verified = true;
        if (task.Kind == TDownKind::Component) {
            TModuleItem* item = checker.FindDownload(task.Owner);
            if (!item) return;  // not the checker's
            // The library checked the file before it took its name; this is
            // the same test on what actually lies there now.
            const std::string actual = fingerprint ? fingerprint(task.Target) : std::string();
            if (!item->Hash.empty() && !SameText(actual, item->Hash)) {
                LogWarning("update: " + item->Name + " failed its fingerprint after the download");
                verified = false;
            } else if (Status s = checker.ApplyDownload(*item, task.Target); !s) {
                verified = false;
            }
            // Marks the task so that OnBatchDone, which reads every task's ErrorCode, rejects the
            // batch.
            if (!verified) task.ErrorCode = xl::kFailFileCheck;
        }
        raise([c, verified](WorkThreadEvents& e) {
            if (verified && e.OnDownloadVerified) e.OnDownloadVerified(c);
            if (!verified && e.OnDownloadFailed) e.OnDownloadFailed(c);
        });
    };
    engine.OnTaskFailed = [raise, category](TXunleiClass&, TMyDownTaskInfo& task) {
        const int c = category(task);
        raise([c](WorkThreadEvents& e) {
            if (e.OnDownloadFailed) e.OnDownloadFailed(c);
            if (e.OnDownloadStateChanged) e.OnDownloadStateChanged(c);
        });
    };
    // Any nonzero ErrorCode, whether from the engine or set in OnTaskComplete, rejects the batch.
    // The checker hears of the end before the window does.
    engine.OnBatchDone = [raise, &checker](TXunleiClass& xl) {
        // Accepted when no file of the batch failed its check.
        bool accepted = true;
        xl.ForEachTask([&accepted](TMyDownTaskInfo& task) {
            if (task.ErrorCode != 0) accepted = false;
        });
        checker.DownloadsFinished();
        const int c = static_cast<int>(xl.LastShowFlag());
        raise([c, accepted](WorkThreadEvents& e) {
            if (e.OnDownloadCompleted) e.OnDownloadCompleted(c, accepted);
        });
    };
    // Fire releases the callback stored by StopDownloadEngine. The window refresh always carries
    // category 1.
    engine.OnStopped = [raise, &checker, &engine](TXunleiClass&) {
        checker.DownloadsFinished();
        Waiter(engine)->Fire();
        raise([](WorkThreadEvents& e) {
            if (e.OnDownloadStateChanged) e.OnDownloadStateChanged(1);
        });
    };
}

}  // namespace kv
