/*
 * Plays sounds with the external play program on one worker thread fed by a queue. sendFile and
 * sendEffect enqueue entries, and consume repeatedly takes a batch of entries of one kind and runs
 * play once for the whole batch. mutex_ guards the queue, the entry held back between batches, and
 * the busy and stop flags. cv_ wakes the worker, and idleCv_ wakes waitUntilIdle.
 */
#include "support/sound_player.h"

#include <chrono>
#include <iostream>
#include <utility>

#include "support/errors.h"
#include "support/process.h"
#include "support/shellwords.h"

namespace orvane {

namespace {

std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s);
}

}  // namespace

Player::Player(double delay, double timeout, int maxsize, Options options)
    : delay_(delay), timeout_(timeout), maxsize_(maxsize), options_(std::move(options)) {
    thread_ = std::thread([this] { consume(); });
}

Player::~Player() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Player::sendFile(std::string fname) {
    enqueue({Kind::file, {std::move(fname)}});
}

void Player::sendEffect(std::string_view effect) {
    sendEffect(shellSplit(effect));
}

void Player::sendEffect(std::vector<std::string> words) {
    if (words.empty()) return;
    enqueue({Kind::effect, std::move(words)});
}

void Player::enqueue(Entry entry) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(entry));
    }
    cv_.notify_all();
}

bool Player::waitUntilIdle(double s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idleCv_.wait_for(lock, seconds(s), [this] { return queue_.empty() && !held_ && !busy_; });
}

bool Player::takeBatch(std::vector<Entry>& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An entry of another kind that ended the previous batch starts this one, ahead of the queue.
    if (held_) {
        batch.push_back(std::move(*held_));
        held_.reset();
    } else {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return false;
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    busy_ = true;
    const Kind kind = batch.front().kind;
    // The delay lets more entries arrive before the batch is gathered; a stop during it ends the
    // worker.
    if (delay_ > 0) {
        if (cv_.wait_for(lock, seconds(delay_), [this] { return stopping_; })) return false;
    }
    for (;;) {
        if (maxsize_ > 0 && queue_.size() >= static_cast<std::size_t>(maxsize_)) break;
        if (queue_.empty()) {
            // With no timeout, gathering stops as soon as the queue is empty; with one, each
            // further entry may arrive up to timeout seconds after the previous one.
            if (timeout_ <= 0) break;
            if (!cv_.wait_for(lock, seconds(timeout_), [this] { return stopping_ || !queue_.empty(); }))
                break;
            if (stopping_) return false;
        }
        Entry next = std::move(queue_.front());
        queue_.pop_front();
        // A change of kind ends the batch, since files and effects need different play arguments.
        if (next.kind != kind) {
            held_ = std::move(next);
            break;
        }
        batch.push_back(std::move(next));
    }
    return true;
}

void Player::consume() {
    for (;;) {
        std::vector<Entry> batch;
        // takeBatch returns false only when stopping, so the worker returns and the destructor's
        // join completes.
        if (!takeBatch(batch)) return;
        play(batch);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        idleCv_.notify_all();
    }
}

void Player::play(const std::vector<Entry>& batch) {
    // The path is looked up again when it is unset or no longer executable; when play cannot be
    // found, the batch is dropped without a message.
    if (playPath_.empty() || findExecutable(playPath_).empty())
        playPath_ = findExecutable("play", options_.searchPath);
    if (playPath_.empty()) return;

    std::vector<std::string> args = {"play", "-q", "-v0.5"};
    if (batch.front().kind == Kind::file) {
        for (const auto& e : batch) args.push_back(e.cargo.front());
    } else {
        args.push_back("-n");
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i > 0) args.push_back(":");
            args.insert(args.end(), batch[i].cargo.begin(), batch[i].cargo.end());
        }
    }
    try {
        Pipe errors;
        pid_t pid = startProcess(playPath_, args, {kChildNull, kChildNull, errors.write});
        // The parent's write end must be closed so that forwardLines sees end of file once the
        // child exits.
        errors.closeWrite();
        forwardLines(errors.read, [this](std::string line) { reportError(line); });
        waitProcess(pid);
    } catch (const Error& e) {
        reportError(e.kind() + ": " + e.what());
    } catch (const std::exception& e) {
        reportError(e.what());
    }
}

void Player::reportError(const std::string& text) {
    if (options_.errorOutput) {
        options_.errorOutput(text);
    } else {
        std::cerr << text << std::endl;
    }
}

}  // namespace orvane
