<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Words of Qt's own dialogs that Qt's Chinese catalogue of the Qt versions the client runs
     on leaves untranslated (Qt Quick Dialogs' file dialog, drawn where the desktop has no
     native one). Asked after Qt's catalogue, so Qt's own wording wins where it has one. -->
<TS version="2.1" language="zh_CN">
<context>
    <name>FileDialog</name>
    <message>
        <source>File name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>文件类型</translation>
    </message>
</context>
</TS>
