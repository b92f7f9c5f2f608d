<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>CellStyle</name>
    <message>
        <source>往返 %1 毫秒</source>
        <translation>Round trip %1 ms</translation>
    </message>
    <message>
        <source>超时：在时限内没有收到回复</source>
        <translation>Timeout: no reply within the time limit</translation>
    </message>
    <message>
        <source>不可达：ICMP 类型 %1，代码 %2</source>
        <translation>Unreachable: ICMP type %1, code %2</translation>
    </message>
    <message>
        <source>，由 %1 报告</source>
        <translation>, reported by %1</translation>
    </message>
    <message>
        <source>找不到主机名：名称没有可用的地址</source>
        <translation>Name not found: the name has no usable address</translation>
    </message>
    <message>
        <source>发送失败：请求没能发出（例如没有路由）</source>
        <translation>Send failed: the request could not be sent (no route, for example)</translation>
    </message>
    <message>
        <source>不允许：本程序没有发送 ICMP 回显请求的权限</source>
        <translation>Not permitted: this program may not send ICMP echo requests</translation>
    </message>
</context>
<context>
    <name>DialogButtons</name>
    <message>
        <source>确定(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>取消(&amp;C)</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>EventThresholdsDialog</name>
    <message>
        <source>事件界限</source>
        <translation>Event limits</translation>
    </message>
    <message>
        <source> 次</source>
        <translation> times</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>跟随着色界限（%1 ms）</source>
        <translation>follows the colour bands (%1 ms)</translation>
    </message>
    <message>
        <source>连续失败几次算中断(&amp;F):</source>
        <translation>&amp;Failures in a row that begin an outage:</translation>
    </message>
    <message>
        <source>连续回应几次算中断结束(&amp;R):</source>
        <translation>&amp;Replies in a row that end it:</translation>
    </message>
    <message>
        <source>高延迟界限，毫秒(&amp;L):</source>
        <translation>High-latency &amp;limit, ms:</translation>
    </message>
    <message>
        <source>平均延迟的时间窗(&amp;W):</source>
        <translation>Latency average &amp;window:</translation>
    </message>
    <message>
        <source>“%1”不是高延迟界限。请写 1 到 60000 之间的整毫秒数，或留空，让界限跟随着色界限。</source>
        <translation>“%1” is no high-latency limit. Write a whole number of milliseconds from 1 to 60000, or leave it empty so that the limit follows the colour bands.</translation>
    </message>
</context>
<context>
    <name>ExportCommand</name>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>全部记录(&amp;A)</source>
        <translation>The &amp;whole log</translation>
    </message>
    <message>
        <source>所选行的时间范围(&amp;S)</source>
        <translation>The time range of the &amp;selected rows</translation>
    </message>
    <message>
        <source>历史记录中的时间段(&amp;H)，包括以前的运行：</source>
        <translation>A time range of the &amp;history, earlier runs included:</translation>
    </message>
    <message>
        <source>从(&amp;F):</source>
        <translation>&amp;From:</translation>
    </message>
    <message>
        <source>到(&amp;T):</source>
        <translation>&amp;To:</translation>
    </message>
    <message>
        <source>还没有历史记录文件 %1，所以没有可导出的历史。请先采样一段时间再导出。</source>
        <translation>There is no history file %1 yet, so there is no history to export. Sample for a while, then export.</translation>
    </message>
    <message>
        <source>无法读取历史记录文件 %1（%2）。没有写入任何文件。请确认该文件可以读取，然后再试。</source>
        <translation>Could not read the history file %1 (%2). Nothing was written. Make sure the file can be read, then try again.</translation>
    </message>
    <message>
        <source>历史记录中 %1 到 %2 之间没有记录。没有写入任何文件；请选择另一个时间段。</source>
        <translation>The history holds no rows from %1 to %2. Nothing was written; choose another time range.</translation>
    </message>
    <message>
        <source>读取历史记录文件 %1 时出错（%2）。没有写入任何文件。请稍后再试；如果仍然出错，该文件可能已损坏。</source>
        <translation>Reading the history file %1 failed (%2). Nothing was written. Try again later; if it fails again, the file may be damaged.</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>JSON Lines 文件 (*.jsonl)</source>
        <translation>JSON Lines files (*.jsonl)</translation>
    </message>
    <message>
        <source>还没有记录可以导出。</source>
        <translation>There are no rows to export yet.</translation>
    </message>
    <message>
        <source>无法导出到“%1”：%2
请选择一个可以写入的位置再试。</source>
        <translation>Could not export to “%1”: %2
Choose a place you may write to and try again.</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export failed</translation>
    </message>
    <message>
        <source>正在导出...</source>
        <translation>Exporting...</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>导出期间表格被重建，记录已不完整。</source>
        <translation>The grid was rebuilt during the export, so the rows are no longer complete.</translation>
    </message>
</context>
<context>
    <name>PrivilegeNotice</name>
    <message>
        <source>Tarvelin 没有启动：无法放弃启动时得到的权限（%1）。请去掉程序的 set-user-ID 和 set-group-ID 位（sudo chmod u-s,g-s %2），只用“sudo setcap cap_net_raw+ep %2”给它发送 ICMP 的权限；若程序在沙箱中运行，请允许它调用 prctl、capset、setresuid 和 setresgid。然后重新启动程序。</source>
        <translation>Tarvelin did not start: it could not give up the rights it was started with (%1). Remove the program&apos;s set-user-ID and set-group-ID bits (sudo chmod u-s,g-s %2) and give it only the right to send ICMP with “sudo setcap cap_net_raw+ep %2”; where it runs in a sandbox, allow it the calls prctl, capset, setresuid and setresgid. Then start the program again.</translation>
    </message>
</context>
<context>
    <name>Tarvelin</name>
    <message>
        <source>路径视图(&amp;P)</source>
        <translation>&amp;Path view</translation>
    </message>
    <message>
        <source>整行选择(&amp;I)</source>
        <translation>Full-row select&amp;ion</translation>
    </message>
    <message>
        <source>表头(&amp;U)</source>
        <translation>Col&amp;umn header</translation>
    </message>
    <message>
        <source>表格线(&amp;L)</source>
        <translation>Grid &amp;lines</translation>
    </message>
    <message>
        <source>表列可拖动(&amp;D)</source>
        <translation>&amp;Draggable columns</translation>
    </message>
    <message>
        <source>表头可单击(&amp;K)</source>
        <translation>Clic&amp;kable header</translation>
    </message>
    <message>
        <source>开启热点追踪(&amp;M)</source>
        <translation>Hot tracking (&amp;mouse)</translation>
    </message>
    <message>
        <source>手型指针(&amp;H)</source>
        <translation>&amp;Hand pointer</translation>
    </message>
    <message>
        <source>标注非热点(&amp;I)</source>
        <translation>Underl&amp;ine other rows</translation>
    </message>
    <message>
        <source>标注热点(&amp;H)</source>
        <translation>Underline hot &amp;row</translation>
    </message>
    <message>
        <source>可编辑第一项(&amp;E)</source>
        <translation>&amp;Editable first cell</translation>
    </message>
    <message>
        <source>平面滚动条(&amp;S)</source>
        <translation>&amp;Flat scroll bars</translation>
    </message>
    <message>
        <source>单项选择(&amp;O)</source>
        <translation>Select &amp;one row only</translation>
    </message>
    <message>
        <source>始终显示选择项(&amp;W)</source>
        <translation>Al&amp;ways show selection</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>开始/暂停(&amp;S)</source>
        <translation>Start/&amp;Pause</translation>
    </message>
    <message>
        <source>添加域名/网站...(&amp;A)</source>
        <translation>&amp;Add domain/website...</translation>
    </message>
    <message>
        <source>文本背景色...(&amp;B)</source>
        <translation>Text &amp;background colour...</translation>
    </message>
    <message>
        <source>背景色...(&amp;C)</source>
        <translation>Background &amp;colour...</translation>
    </message>
    <message>
        <source>热点追踪(&amp;M)</source>
        <translation>Hot tracking (&amp;M)</translation>
    </message>
    <message>
        <source>保存设置(&amp;S)</source>
        <translation>&amp;Save settings</translation>
    </message>
    <message>
        <source>右键菜单</source>
        <translation>Context menu</translation>
    </message>
    <message>
        <source>删除(&amp;D)	Del</source>
        <translation>&amp;Delete	Del</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>添加域名/网址</source>
        <translation>Add domain/website</translation>
    </message>
    <message>
        <source>标题:</source>
        <translation>Title:</translation>
    </message>
    <message>
        <source>域名/网址:</source>
        <translation>Domain/address:</translation>
    </message>
    <message>
        <source>确定(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>取消(&amp;C)</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>WindowSettings</name>
    <message>
        <source>请在该磁盘上腾出空间，然后重试。</source>
        <translation>Free some space on that disk, then try again.</translation>
    </message>
    <message>
        <source>该文件所在的文件夹不存在，或那里是一个文件；请建立该文件夹，然后重试。</source>
        <translation>The folder of that file does not exist, or a file stands in its place; create the folder, then try again.</translation>
    </message>
    <message>
        <source>请让当前用户可以写入该文件和它所在的文件夹（例如去掉文件的只读属性，或更改所有者），然后重试。</source>
        <translation>Make the file and its folder writable for the current user (for example clear the file&apos;s read-only flag or change its owner), then try again.</translation>
    </message>
    <message>
        <source>请检查该文件和它所在的文件夹，然后重试。</source>
        <translation>Check the file and its folder, then try again.</translation>
    </message>
    <message>
        <source>无法把设置保存到 %1：%2。</source>
        <translation>Could not save the settings to %1: %2.</translation>
    </message>
    <message>
        <source>目标和设置仍保留在程序中，没有丢失。</source>
        <translation>Your targets and settings are still in the program; nothing is lost.</translation>
    </message>
</context>
<context>
    <name>tarvelin::DesktopNotifier</name>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>所有目标都无应答：本机的网络连接可能已断开</source>
        <translation>No target answers: this computer&apos;s network link may be down</translation>
    </message>
    <message numerus="yes">
        <source>%n 个目标无应答：%1</source>
        <translation>
            <numerusform>%n target down: %1</numerusform>
            <numerusform>%n targets down: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个目标延迟过高：%1</source>
        <translation>
            <numerusform>%n target slow: %1</numerusform>
            <numerusform>%n targets slow: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>网络已恢复：目标重新有应答</source>
        <translation>Network back: the targets answer again</translation>
    </message>
    <message numerus="yes">
        <source>%n 个目标恢复应答：%1</source>
        <translation>
            <numerusform>%n target answering again: %1</numerusform>
            <numerusform>%n targets answering again: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个目标延迟恢复正常：%1</source>
        <translation>
            <numerusform>%n target no longer slow: %1</numerusform>
            <numerusform>%n targets no longer slow: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>无法显示桌面通知（%1）。请安装并启动一个桌面通知服务（例如 dunst，或桌面环境自带的），或在“设置”菜单中关闭“桌面通知”。</source>
        <translation>Desktop notifications cannot be shown (%1). Install and start a notification service (dunst, say, or your desktop&apos;s own), or turn off “Desktop notifications” in the menu “Settings”.</translation>
    </message>
    <message>
        <source>通知服务没有给出编号</source>
        <translation>the notification service gave no number</translation>
    </message>
    <message>
        <source>桌面通知(&amp;N)</source>
        <translation>Desktop &amp;notifications</translation>
    </message>
</context>
<context>
    <name>tarvelin::EmptyGridHint</name>
    <message>
        <source>还没有目标。按 Ctrl+A（或选择菜单“设置”中的“添加域名/网站...”）添加要监测的域名或网址。</source>
        <translation>No targets yet. Press Ctrl+A (or choose “Add domain/website...” in the menu “Settings”) to add a domain or web address to watch.</translation>
    </message>
</context>
<context>
    <name>tarvelin::HistoryLoader</name>
    <message>
        <source>无法读取历史记录文件 %1（%2）。曲线和统计只显示本次运行的样本；请确保该文件可以读取，然后重新选择时段。</source>
        <translation>Tarvelin cannot read the history file %1 (%2). The plot and the statistics show this run&apos;s samples only; make sure the file can be read, then pick the range again.</translation>
    </message>
    <message>
        <source>选择时段</source>
        <translation>Choose a time range</translation>
    </message>
    <message>
        <source>从(&amp;F):</source>
        <translation>&amp;From:</translation>
    </message>
    <message>
        <source>到(&amp;T):</source>
        <translation>&amp;To:</translation>
    </message>
</context>
<context>
    <name>tarvelin::HistoryRecorder</name>
    <message>
        <source>历史记录文件 %1 正被另一个运行中的 Tarvelin 使用。本窗口继续采样，但样本不会存入历史记录。要在这里记录历史，请关闭另一个 Tarvelin，然后重新启动 Tarvelin。</source>
        <translation>The history file %1 is in use by another running copy of Tarvelin. Sampling goes on in this window, but its samples are not saved to the history. To record history here, close the other copy and start Tarvelin again.</translation>
    </message>
    <message>
        <source>Tarvelin 无法写入历史记录文件 %1（%2）。采样继续，但样本不会存入历史记录。请确保该文件夹可以写入，然后重新启动 Tarvelin。</source>
        <translation>Tarvelin cannot write its history file %1 (%2). Sampling goes on, but samples are not saved to the history. Make sure the folder can be written, then start Tarvelin again.</translation>
    </message>
    <message>
        <source>存放历史记录文件 %1 的磁盘已满。采样继续，最新的样本暂存在内存中；腾出磁盘空间后，历史记录会自动继续。</source>
        <translation>The disk that holds the history file %1 is full. Sampling goes on and the newest samples wait in memory; the history resumes by itself once you free some disk space.</translation>
    </message>
    <message>
        <source>历史记录文件 %1 由更新版本的 Tarvelin 写入，本版本不会改动它。采样继续，但不保存历史记录。要继续记录历史，请使用更新的版本。</source>
        <translation>The history file %1 was written by a newer version of Tarvelin, so this version leaves it untouched. Sampling goes on without saving history. Use the newer version to keep recording history.</translation>
    </message>
    <message>
        <source>历史记录文件已损坏。它已被移到 %1，并已开始新的历史记录；采样继续。损坏的副本可以删除。</source>
        <translation>The history file was damaged. It has been moved aside to %1 and a new history has been started; sampling goes on. You may delete the damaged copy.</translation>
    </message>
    <message>
        <source>删除全部已保存的历史记录（本次和以前运行中保存的每个样本和摘要）吗？表格中仍在内存里的较新的行会保留，只存在历史记录里的较早的行会从表格中消失。此操作无法撤销。</source>
        <translation>Delete the whole saved history (every stored sample and summary, from this and earlier runs)? The newer rows the grid still holds in memory stay; older rows that only the history held leave the grid. This cannot be undone.</translation>
    </message>
    <message>
        <source>清除历史记录(&amp;H)...</source>
        <translation>Clear &amp;history...</translation>
    </message>
    <message>
        <source>历史记录保留</source>
        <translation>History keeping</translation>
    </message>
    <message>
        <source> 天</source>
        <translation> days</translation>
    </message>
    <message>
        <source>保留每秒样本的天数(&amp;D):</source>
        <translation>&amp;Keep every second&apos;s samples for:</translation>
    </message>
    <message>
        <source>历史记录文件上限(&amp;L):</source>
        <translation>&amp;Largest size of the history file:</translation>
    </message>
    <message>
        <source>更早的样本以每分钟摘要保留一年。文件超过上限时，最早的先删除。</source>
        <translation>Older samples are kept as per-minute summaries for a year. When the file grows past its largest size, the oldest go first.</translation>
    </message>
    <message>
        <source>较短的保留期或较小的上限会立即删除超出部分的历史记录（最早的先删除）。此操作无法撤销。继续吗？</source>
        <translation>A shorter period or a smaller size deletes the history beyond it now (the oldest first). This cannot be undone. Go on?</translation>
    </message>
    <message>
        <source>无法把历史记录的保留设置写入 %1。新设置在本次运行中有效；要让下次启动也使用它，请确保该文件可以写入，然后再设置一次。</source>
        <translation>The history setting could not be written to %1. It holds for this run; to keep it for the next start, make sure the file can be written, then set it again.</translation>
    </message>
    <message>
        <source>历史记录保留(&amp;R)...</source>
        <translation>Histo&amp;ry keeping...</translation>
    </message>
</context>
<context>
    <name>tarvelin::LatencyPlot</name>
    <message>
        <source>%1 毫秒</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>%1–%2 毫秒</source>
        <translation>%1–%2 ms</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>有失败</source>
        <translation>failures</translation>
    </message>
</context>
<context>
    <name>tarvelin::LatencyPlotWindow</name>
    <message>
        <source>延迟曲线</source>
        <translation>Latency plot</translation>
    </message>
    <message>
        <source>最近 1 分钟</source>
        <translation>Last minute</translation>
    </message>
    <message>
        <source>最近 10 分钟</source>
        <translation>Last 10 minutes</translation>
    </message>
    <message>
        <source>最近 1 小时</source>
        <translation>Last hour</translation>
    </message>
    <message>
        <source>最近 6 小时</source>
        <translation>Last 6 hours</translation>
    </message>
    <message>
        <source>最近 24 小时</source>
        <translation>Last 24 hours</translation>
    </message>
    <message>
        <source>最近 7 天</source>
        <translation>Last 7 days</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>范围(&amp;R):</source>
        <translation>&amp;Range:</translation>
    </message>
    <message>
        <source>滚轮缩放，拖动平移；顶部短线为失败</source>
        <translation>Wheel to zoom, drag to pan; ticks along the top are failures</translation>
    </message>
    <message>
        <source>最近 30 天</source>
        <translation>Last 30 days</translation>
    </message>
    <message>
        <source>从…到…</source>
        <translation>From ... to ...</translation>
    </message>
    <message>
        <source>读取历史记录 %p%</source>
        <translation>Reading history %p%</translation>
    </message>
    <message>
        <source>取消读取</source>
        <translation>Cancel reading</translation>
    </message>
    <message>
        <source>每秒样本</source>
        <translation>Every second&apos;s sample</translation>
    </message>
    <message>
        <source>%1 之前为每分钟摘要（最小至最大）</source>
        <translation>Before %1: per-minute summaries (fastest to slowest)</translation>
    </message>
</context>
<context>
    <name>tarvelin::MainWindow</name>
    <message>
        <source>目标或显示设置已更改，还没有保存。关闭前要保存设置吗？</source>
        <translation>Targets or display settings have changed and are not saved. Save the settings before closing?</translation>
    </message>
    <message>
        <source>保存(&amp;S)</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>不保存(&amp;D)</source>
        <translation>&amp;Don&apos;t save</translation>
    </message>
    <message>
        <source>重试(&amp;R)</source>
        <translation>&amp;Retry</translation>
    </message>
    <message>
        <source>Tarvelin - 已暂停</source>
        <translation>Tarvelin - Paused</translation>
    </message>
    <message>
        <source>无法测量延迟：当前用户没有发送 ICMP 回显请求的权限。请用“sudo setcap cap_net_raw+ep %1”给程序这一权限，或把用户所在的一个组加入 net.ipv4.ping_group_range（sysctl），然后重新启动程序。</source>
        <translation>Latency cannot be measured: this user may not send ICMP echo requests. Give the program the right with “sudo setcap cap_net_raw+ep %1”, or add one of the user&apos;s groups to net.ipv4.ping_group_range (sysctl), then start it again.</translation>
    </message>
    <message>
        <source>无法测量延迟：系统拒绝打开 ICMP 套接字（%1）。</source>
        <translation>Latency cannot be measured: the system refused to open an ICMP socket (%1).</translation>
    </message>
    <message>
        <source>无法测量延迟：探测无法启动（%1）。</source>
        <translation>Latency cannot be measured: the probe could not start (%1).</translation>
    </message>
    <message>
        <source>已有 %1 个目标，这是本程序最多探测的数目：请先删除一些目标，再添加新的。</source>
        <translation>There are already %1 targets, the most this program probes: delete some targets before adding another.</translation>
    </message>
    <message>
        <source>设置文件中有 %1 个目标，超过了本程序最多探测的 %2 个：只载入了前 %2 个。此时保存设置只会保留这些目标；要保留其余的目标，请先复制一份设置文件。</source>
        <translation>The settings file holds %1 targets, more than the %2 this program probes: only the first %2 were loaded. Saving the settings now keeps only these; to keep the others, make a copy of the settings file first.</translation>
    </message>
</context>
<context>
    <name>tarvelin::OutageLogModel</name>
    <message>
        <source>中断</source>
        <translation>Outage</translation>
    </message>
    <message>
        <source>高延迟</source>
        <translation>High latency</translation>
    </message>
    <message>
        <source>全部失败</source>
        <translation>All failing</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1（进行中）</source>
        <translation>%1 so far</translation>
    </message>
    <message>
        <source>未结束</source>
        <translation>not ended</translation>
    </message>
    <message>
        <source>全部 %1 个目标</source>
        <translation>all %1 targets</translation>
    </message>
    <message>
        <source>平均 %1 ms，界限 %2 ms</source>
        <translation>average %1 ms, limit %2 ms</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>结束</source>
        <translation>End</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>目标</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Kind</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failures</translation>
    </message>
</context>
<context>
    <name>tarvelin::OutageLogWindow</name>
    <message>
        <source>中断记录</source>
        <translation>Outage log</translation>
    </message>
    <message>
        <source>全部时间</source>
        <translation>All time</translation>
    </message>
    <message>
        <source>最近一小时</source>
        <translation>Last hour</translation>
    </message>
    <message>
        <source>最近一天</source>
        <translation>Last day</translation>
    </message>
    <message>
        <source>最近一周</source>
        <translation>Last week</translation>
    </message>
    <message>
        <source>选择时段...</source>
        <translation>Choose a span...</translation>
    </message>
    <message>
        <source>复制(&amp;C)</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>导出(&amp;E)...</source>
        <translation>&amp;Export...</translation>
    </message>
    <message>
        <source>目标(&amp;G):</source>
        <translation>Tar&amp;get:</translation>
    </message>
    <message>
        <source>时段(&amp;R):</source>
        <translation>&amp;Range:</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>JSON Lines (*.jsonl)</source>
        <translation>JSON Lines (*.jsonl)</translation>
    </message>
    <message>
        <source>导出中断记录</source>
        <translation>Export the outage log</translation>
    </message>
    <message numerus="yes">
        <source>%n 个事件</source>
        <translation>
            <numerusform>%n event</numerusform>
            <numerusform>%n events</numerusform>
        </translation>
    </message>
    <message>
        <source>正在读取历史记录...</source>
        <translation>Reading the history...</translation>
    </message>
    <message>
        <source>无法读取历史记录文件 %1。这里只显示本次运行的事件；请确保该文件可以读取，然后重新打开中断记录。</source>
        <translation>Could not read the history file %1. Only this run&apos;s events are shown; make sure the file can be read, then open the outage log again.</translation>
    </message>
    <message>
        <source>无法写入 %1（%2）。请选择一个可以写入且有空余空间的文件夹，然后再导出一次。</source>
        <translation>Could not write %1 (%2). Choose a folder you may write to, with free space, and export again.</translation>
    </message>
    <message>
        <source>全部目标</source>
        <translation>All targets</translation>
    </message>
</context>
<context>
    <name>tarvelin::PathModel</name>
    <message>
        <source>静默：不发送超时回复</source>
        <translation>Silent: sends no time-exceeded answers</translation>
    </message>
    <message>
        <source>限速：限制自己的 ICMP 回复</source>
        <translation>Rate-limited: limits its own ICMP answers</translation>
    </message>
    <message>
        <source>丢包一直延续到终点</source>
        <translation>The loss goes on to the end of the path</translation>
    </message>
    <message>
        <source>第 %1 跳</source>
        <translation>Hop %1</translation>
    </message>
    <message>
        <source>丢包 %1%</source>
        <translation>Loss %1%</translation>
    </message>
    <message>
        <source>静默</source>
        <translation>Silent</translation>
    </message>
    <message>
        <source>限速</source>
        <translation>Rate-limited</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation>(%1)</translation>
    </message>
    <message>
        <source>路由在此跳改变</source>
        <translation>The route changed at this hop</translation>
    </message>
    <message>
        <source>路由改变（第 %1 跳）</source>
        <translation>Route changed (hop %1)</translation>
    </message>
</context>
<context>
    <name>tarvelin::PathView</name>
    <message>
        <source>路径视图 - %1</source>
        <translation>Path view - %1</translation>
    </message>
    <message>
        <source>无法跟踪路径：本程序不能发送带跳数限制的 ICMP 回显请求。请给程序 cap_net_raw 权限，或把用户的组加入 net.ipv4.ping_group_range，然后重新启动。</source>
        <translation>The path cannot be followed: this program may not send hop-limited ICMP echo requests. Give the program the cap_net_raw right, or add one of the user&apos;s groups to net.ipv4.ping_group_range, then start it again.</translation>
    </message>
    <message>
        <source>每秒向每一跳发送一个回显请求，到达 %1 为止。灰色的跳并非故障：它们不回复或限速回复，后面的跳照常回复。打开期间路径记入历史。</source>
        <translation>One echo request a second to each hop, up to %1. Grey hops are no fault: they do not answer, or limit their answers, while the hops beyond them answer. While this window is open, the path is recorded in the history.</translation>
    </message>
    <message>
        <source>没有可读取的历史记录，只显示从现在起的路径。</source>
        <translation>There is no history to read: only the path from now on is shown.</translation>
    </message>
    <message>
        <source>正在读取历史记录中此前的路径...</source>
        <translation>Reading the earlier path from the history...</translation>
    </message>
    <message>
        <source>历史记录文件 %1 还不存在，只显示从现在起的路径；历史记录写入后重新打开此视图，即可看到此前的路径。</source>
        <translation>The history file %1 does not exist yet, so only the path from now on is shown; once the history has been written, open this view again to see the earlier path.</translation>
    </message>
    <message>
        <source>无法读取历史记录文件 %1（%2），只显示从现在起的路径；请确认该文件可以读取，然后重新打开此视图。</source>
        <translation>The history file %1 cannot be read (%2), so only the path from now on is shown; make sure the file can be read, then open this view again.</translation>
    </message>
    <message>
        <source>历史记录中没有这个目标最近 24 小时的路径。</source>
        <translation>The history holds no path to this target from the last 24 hours.</translation>
    </message>
    <message numerus="yes">
        <source>下方是历史记录中此前的 %n 行路径（最近 24 小时内，最多 %1 行）。</source>
        <translation>
            <numerusform>Below: %n earlier row of the path from the history (from the last 24 hours, at most %1 rows).</numerusform>
            <numerusform>Below: %n earlier rows of the path from the history (from the last 24 hours, at most %1 rows).</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tarvelin::StatsModel</name>
    <message>
        <source>超时</source>
        <translation>Timeout</translation>
    </message>
    <message>
        <source>不可达</source>
        <translation>Unreachable</translation>
    </message>
    <message>
        <source>无此主机</source>
        <translation>Name not found</translation>
    </message>
    <message>
        <source>发送失败</source>
        <translation>Send failed</translation>
    </message>
    <message>
        <source>不允许</source>
        <translation>Not permitted</translation>
    </message>
    <message>
        <source>目标</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>Received</translation>
    </message>
    <message>
        <source>丢包%</source>
        <translation>Loss %</translation>
    </message>
    <message>
        <source>最近(毫秒)</source>
        <translation>Last (ms)</translation>
    </message>
    <message>
        <source>最小(毫秒)</source>
        <translation>Min (ms)</translation>
    </message>
    <message>
        <source>平均(毫秒)</source>
        <translation>Avg (ms)</translation>
    </message>
    <message>
        <source>中位数(毫秒)</source>
        <translation>Median (ms)</translation>
    </message>
    <message>
        <source>P95(毫秒)</source>
        <translation>P95 (ms)</translation>
    </message>
    <message>
        <source>最大(毫秒)</source>
        <translation>Max (ms)</translation>
    </message>
    <message>
        <source>抖动(毫秒)</source>
        <translation>Jitter (ms)</translation>
    </message>
    <message>
        <source>连续失败</source>
        <translation>Failing run</translation>
    </message>
    <message>
        <source>毫秒</source>
        <translation>ms</translation>
    </message>
</context>
<context>
    <name>tarvelin::StatsView</name>
    <message>
        <source>最近 1 分钟</source>
        <translation>Last minute</translation>
    </message>
    <message>
        <source>最近 10 分钟</source>
        <translation>Last 10 minutes</translation>
    </message>
    <message>
        <source>最近 1 小时</source>
        <translation>Last hour</translation>
    </message>
    <message>
        <source>最近 24 小时</source>
        <translation>Last 24 hours</translation>
    </message>
    <message>
        <source>启动以来</source>
        <translation>Since start</translation>
    </message>
    <message>
        <source>时段(&amp;W):</source>
        <translation>&amp;Window:</translation>
    </message>
    <message>
        <source>最近 7 天</source>
        <translation>Last 7 days</translation>
    </message>
    <message>
        <source>最近 30 天</source>
        <translation>Last 30 days</translation>
    </message>
    <message>
        <source>从…到…</source>
        <translation>From ... to ...</translation>
    </message>
    <message>
        <source>读取历史记录 %p%</source>
        <translation>Reading history %p%</translation>
    </message>
    <message>
        <source>取消读取</source>
        <translation>Cancel reading</translation>
    </message>
</context>
<context>
    <name>tarvelin::StoredSwitch</name>
    <message>
        <source>无法把“%1”的设置写入 %2。新设置在本次运行中有效；要让下次启动也使用它，请确保该文件可以写入，然后再设置一次。</source>
        <translation>Tarvelin cannot write the setting “%1” to %2. It holds for this run; to keep it for the next start, make sure the file can be written, then set it once more.</translation>
    </message>
</context>
<context>
    <name>tarvelin::TrayIcon</name>
    <message>
        <source>显示窗口(&amp;W)</source>
        <translation>Show the &amp;window</translation>
    </message>
    <message>
        <source>暂停采样(&amp;P)</source>
        <translation>&amp;Pause sampling</translation>
    </message>
    <message>
        <source>中断记录(&amp;L)</source>
        <translation>Outage &amp;log</translation>
    </message>
    <message>
        <source>退出(&amp;Q)</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>Tarvelin：没有目标</source>
        <translation>Tarvelin: no targets</translation>
    </message>
    <message numerus="yes">
        <source>Tarvelin：%n 个目标，%1 个有应答，%2 个无应答</source>
        <translation>
            <numerusform>Tarvelin: %n target, %1 answering, %2 failing</numerusform>
            <numerusform>Tarvelin: %n targets, %1 answering, %2 failing</numerusform>
        </translation>
    </message>
    <message>
        <source>Tarvelin：已暂停</source>
        <translation>Tarvelin: paused</translation>
    </message>
    <message>
        <source>Tarvelin：正在采样</source>
        <translation>Tarvelin: sampling</translation>
    </message>
    <message>
        <source>关闭窗口后在托盘中继续采样(&amp;Y)</source>
        <translation>Keep sampling in the tra&amp;y when closed</translation>
    </message>
</context>
<context>
    <name>tarvelin::ViewMenu</name>
    <message>
        <source>查看(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>统计表(&amp;T)</source>
        <translation>Statistics &amp;table</translation>
    </message>
    <message>
        <source>延迟曲线(&amp;P)</source>
        <translation>Latency &amp;plot</translation>
    </message>
    <message>
        <source>中断记录(&amp;O)...</source>
        <translation>&amp;Outage log...</translation>
    </message>
    <message>
        <source>事件界限(&amp;L)...</source>
        <translation>Event &amp;limits...</translation>
    </message>
    <message>
        <source>按延迟着色(&amp;R)</source>
        <translation>Colour by latency (&amp;R)</translation>
    </message>
    <message>
        <source>着色界限...(&amp;N)</source>
        <translation>Colour ba&amp;nds...</translation>
    </message>
    <message>
        <source>导出...(&amp;E)</source>
        <translation>&amp;Export...</translation>
    </message>
    <message>
        <source>复制所选行(&amp;C)</source>
        <translation>&amp;Copy selected rows</translation>
    </message>
    <message>
        <source>统计</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>着色界限</source>
        <translation>Colour bands</translation>
    </message>
    <message>
        <source>快与慢的界限，毫秒，以逗号分开，可带小数（如 50,150 或 0.2,0.5）:</source>
        <translation>Limits between fast and slow, in ms, separated by a comma, decimals allowed (for example 50,150 or 0.2,0.5):</translation>
    </message>
    <message>
        <source>“%1”不是两个界限。请写两个毫秒数，最多三位小数，前一个小于后一个，例如 50,150 或 0.2,0.5。</source>
        <translation>“%1” is not two limits. Write two numbers of milliseconds with at most three decimals, the first smaller than the second, for example 50,150 or 0.2,0.5.</translation>
    </message>
    <message>
        <source>%1 至 %2，%3 之前由每分钟摘要得出（无中位数，P95 取最差的一分钟）</source>
        <translation>%1 to %2; before %3 from per-minute summaries (no median; P95 of the worst minute)</translation>
    </message>
    <message>
        <source>%1 至 %2，由每秒样本得出</source>
        <translation>%1 to %2, from every second&apos;s sample</translation>
    </message>
</context>
</TS>
