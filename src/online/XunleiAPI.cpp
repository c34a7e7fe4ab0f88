#include "online/XunleiAPI.h"

namespace kv {

std::string DownloadErrorText(int code) {
    switch (code) {
        case 0: return "未知错误";
        case 1: return "创建文件失败";
        case 2: return "写文件失败";
        case 3: return "读文件失败";
        case 4: return "重命名失败";
        case 5: return "文件片校验失败";
        case 6: return "文件全文校验失败";
        // The doubled word is the text users have always seen for this code.
        case 7: return "删除文件失败失败";
        case 16: return "无效的DOWN地址";
        case 32: return "代理类型未知";
        case 33: return "代理认证失败";
        case 34: return "服务器证书无效";
        case 48: return "http下载中无ip可用";
        case 64: return "任务超时";
        case 65: return "任务取消";
        case 66: return "MINITP崩溃";
        case 67: return "TaskId 非法";
        default: return {};
    }
}

}  // namespace kv
