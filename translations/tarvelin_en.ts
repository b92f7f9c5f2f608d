<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Tarvelin</name>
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
        <translation>Underline &amp;hot row</translation>
    </message>
    <message>
        <source>可编辑第一项(&amp;E)</source>
        <translation>&amp;Editable first cell</translation>
    </message>
    <message>
        <source>平面滚动条(&amp;S)</source>
        <translation>Flat &amp;scroll bars</translation>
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
        <translation>Settings</translation>
    </message>
    <message>
        <source>开始/暂停(&amp;S)</source>
        <translation>&amp;Start/Pause</translation>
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
        <translation>Make the file and its folder writable for the current user (for example clear the file's read-only flag or change its owner), then try again.</translation>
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
    <name>tarvelin::EmptyGridHint</name>
    <message>
        <source>还没有目标。按 Ctrl+A（或选择菜单“设置”中的“添加域名/网站...”）添加要监测的域名或网址。</source>
        <translation>No targets yet. Press Ctrl+A (or choose “Add domain/website...” in the menu “Settings”) to add a domain or web address to watch.</translation>
    </message>
</context>
<context>
    <name>tarvelin::MainWindow</name>
    <message>
        <source>目标或显示设置已更改，还没有保存。关闭前要保存设置吗？</source>
        <translation>Targets or display settings have changed and are not saved. Save the settings before closing?</translation>
    </message>
    <message>
        <source>Tarvelin - 已暂停</source>
        <translation>Tarvelin - Paused</translation>
    </message>
</context>
</TS>
