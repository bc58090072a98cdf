/*
 * Reports whether the machine has a usable default route, for a reachability table whose handles
 * are NetlinkWatch objects. Scheduling a watch posts a first answer to the main queue, then starts
 * a thread that listens on an rtnetlink socket joined to the IPv4 and IPv6 route groups. Each
 * route message or socket error makes that thread dump the routes again, and it posts only when
 * the answer differs. An eventfd wakes the thread to stop, and the watch's destructor unschedules
 * it. Loopback hosts, and sockets that cannot be opened, are reported reachable at once and get no
 * thread.
 */
#include "ReachabilityLines.h"
#include "kit/core/network/Reachability.h"
#include "platform/concurrency/SerialQueue.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

// The reachability table on rtnetlink. The system resolver and the routes
// it would take are not consulted: a default route is the whole test, as
// the answer of the request itself is what counts.
namespace kit {

namespace {

// Lets a unique_ptr close the libmnl socket, so every early return in the dump and in schedule
// releases it.
struct SocketDeleter {
    void operator()(mnl_socket* socket) const noexcept { mnl_socket_close(socket); }
};
using Socket = std::unique_ptr<mnl_socket, SocketDeleter>;

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1" || host == "[::1]") {
        return true;
    }
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// A route counts as default when its destination prefix length is zero, it is unicast and it is
// not in the local table. The flag only ever goes from false to true, and MNL_CB_OK keeps the walk
// going over every route.
int collectDefaultRoute(const nlmsghdr* header, void* context) {
    const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(header));
    if (route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST && route->rtm_table != RT_TABLE_LOCAL) {
        *static_cast<bool*>(context) = true;
    }
    return MNL_CB_OK;
}

// Whether a default route of `family` exists; nothing when the dump fails.
std::optional<bool> hasDefaultRoute(int family) {
    Socket socket(mnl_socket_open(NETLINK_ROUTE));
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = RTM_GETROUTE;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // mnl_cb_run checks each reply against this sequence number and the port id read after
    // sending.
    const unsigned sequence = static_cast<unsigned>(std::time(nullptr));
    header->nlmsg_seq = sequence;
    auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
    route->rtm_family = static_cast<unsigned char>(family);
    if (mnl_socket_sendto(socket.get(), header, header->nlmsg_len) < 0) {
        return std::nullopt;
    }
    const unsigned portId = mnl_socket_get_portid(socket.get());
    bool found = false;
    // A dump can span several reads; mnl_cb_run returns MNL_CB_STOP at the closing done message
    // and a negative value on an error message or a mismatch.
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        if (received < 0) {
            return std::nullopt;
        }
        const int status =
            mnl_cb_run(buffer.data(), static_cast<size_t>(received), sequence, portId, collectDefaultRoute, &found);
        if (status == MNL_CB_STOP) {
            return found;
        }
        if (status < 0) {
            return std::nullopt;
        }
    }
}

// An answer is missing only when its dump failed. Both missing gives reachable; otherwise a
// missing answer counts as no route. IPv4 failing with no IPv6 default route gives 0, and IPv4
// failing with an IPv6 default route gives reachable.
LMUReachabilityFlags currentFlags() {
    const std::optional<bool> ipv4 = hasDefaultRoute(AF_INET);
    const std::optional<bool> ipv6 = hasDefaultRoute(AF_INET6);
    if (!ipv4 && !ipv6) {
        return kLMUReachabilityFlagsReachable;
    }
    return ipv4.value_or(false) || ipv6.value_or(false) ? kLMUReachabilityFlagsReachable : 0;
}

void post(const LMUReachabilityCallback& callback, LMUReachabilityFlags flags) {
    if (callback) {
        platform::MainQueue::get()->async([callback, flags] { callback(flags); });
    }
}

class NetlinkWatch {
public:
    explicit NetlinkWatch(std::string host) : host_(std::move(host)) {}
    ~NetlinkWatch() { unschedule(); }

    void setCallback(LMUReachabilityCallback callback) { callback_ = std::move(callback); }

    // Returns true while a thread already runs, so a second call posts nothing.
    bool schedule() {
        if (thread_.joinable()) {
            return true;
        }
        if (isLoopbackHost(host_)) {
            post(callback_, kLMUReachabilityFlagsReachable);
            return true;
        }
        Socket socket(mnl_socket_open(NETLINK_ROUTE));
        // Joining the two route groups makes the kernel send this socket a message on each route
        // change.
        if (!socket || mnl_socket_bind(socket.get(), RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE, MNL_SOCKET_AUTOPID) < 0) {
            reachability_lines::log(reachability_lines::kRoutesNotWatched, std::string(std::strerror(errno)));
            post(callback_, kLMUReachabilityFlagsReachable);
            return true;
        }
        // On failure the socket closes through its deleter and no first answer is posted.
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (stop_ < 0) {
            return false;
        }
        // The first answer is posted before the thread starts and handed to it, so the thread
        // posts only answers that differ from the last one posted.
        LMUReachabilityFlags flags = currentFlags();
        post(callback_, flags);
        thread_ = std::thread([this, socket = std::move(socket), flags]() mutable { watch(std::move(socket), flags); });
        return true;
    }

    // Writing to the eventfd wakes the thread's poll so it returns and can be joined; afterwards
    // the watch can be scheduled again.
    bool unschedule() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0) {
            close(stop_);
            stop_ = -1;
        }
        return true;
    }

private:
    void watch(Socket socket, LMUReachabilityFlags flags) {
        std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
        pollfd watched[2] = {{mnl_socket_get_fd(socket.get()), POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            // Waits without a timeout. An interrupted wait retries, and any other poll error ends
            // the thread, after which no change is reported.
            if (poll(watched, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // The stop request is checked first, so it wins over a route message that arrived at
            // the same time.
            if ((watched[1].revents & POLLIN) != 0) {
                return;
            }
            // POLLERR also counts, so a socket error still leads to a fresh dump.
            if ((watched[0].revents & (POLLIN | POLLERR)) != 0) {
                // The messages only say that routes moved; the dump says where they are now.
                [[maybe_unused]] const ssize_t received =
                    mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
                const LMUReachabilityFlags now = currentFlags();
                if (now != flags) {
                    flags = now;
                    post(callback_, flags);
                }
            }
        }
    }

    const std::string host_;
    LMUReachabilityCallback callback_;  // set before scheduling, then read only
    int stop_ = -1;
    std::thread thread_;
};

}  // namespace

// Any handle passed to these functions must come from createWithNameFn of this table, because the
// casts do not check its type. Release does nothing: the watch unschedules in its destructor when
// its last reference goes.
LMUReachabilityApi LMUNetlinkReachabilityApi() {
    LMUReachabilityApi api;
    api.createWithNameFn = [](const std::string& host) -> LMUReachabilityRef {
        return std::make_shared<NetlinkWatch>(host);
    };
    api.setCallbackFn = [](const LMUReachabilityRef& handle, LMUReachabilityCallback callback) {
        static_cast<NetlinkWatch*>(handle.get())->setCallback(std::move(callback));
        return true;
    };
    api.scheduleWithRunLoopFn = [](const LMUReachabilityRef& handle) {
        return static_cast<NetlinkWatch*>(handle.get())->schedule();
    };
    api.unscheduleFromRunLoopFn = [](const LMUReachabilityRef& handle) {
        return static_cast<NetlinkWatch*>(handle.get())->unschedule();
    };
    api.releaseFn = [](const LMUReachabilityRef&) {};
    return api;
}

}  // namespace kit
