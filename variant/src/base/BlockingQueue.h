// A queue of pointers shared between threads, with a capacity and a closed
// state: push waits while the queue is full, pop waits while it is empty and
// open. Pushing null closes the queue; pop then drains it and returns null.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

template <class T>
class BlockingQueue {
public:
    explicit BlockingQueue(int32_t capacity = 2147483647) : capacity_(capacity) {}

    // Appends item, or closes the queue when item is null. False when the
    // queue was already closed (item not taken).
    bool push(T* item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!item) {
            closed_ = true;
            notEmpty_.notify_all();
            notFull_.notify_all();
            return true;
        }
        notFull_.wait(lock, [&] { return closed_ || (int64_t)items_.size() < capacity_; });
        if (closed_)
            return false;
        items_.push_back(item);
        notEmpty_.notify_one();
        return true;
    }

    // The front item; null once the queue is empty and closed.
    T* pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return nullptr;
        T* item = items_.front();
        items_.pop_front();
        notFull_.notify_one();
        return item;
    }

    bool closed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

private:
    std::deque<T*> items_;
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    int32_t capacity_;
    bool closed_ = false;
};
