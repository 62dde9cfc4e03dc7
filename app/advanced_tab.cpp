#include "app/advanced_tab.h"

#include "engine/control_names.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zelkor::app {

namespace {

QString name(std::string_view control) {
    return QString::fromUtf8(control.data(), qsizetype(control.size()));
}

// The column the group boxes stack in; its last item is the stretch that keeps them at the top.
QVBoxLayout* column(QWidget* page) {
    auto* area = page->findChild<QScrollArea*>(QStringLiteral("高级_滚动区"));
    return area ? qobject_cast<QVBoxLayout*>(area->widget()->layout()) : nullptr;
}

} // namespace

void buildAdvancedPage(QWidget* page) {
    // Pages are placed from the tab control's corner; the strip of tabs takes the first 21 pixels.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(4, 26, 4, 4);
    auto* area = new QScrollArea(page);
    area->setObjectName(QStringLiteral("高级_滚动区"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(area);
    auto* boxes = new QVBoxLayout(inner);
    boxes->setContentsMargins(4, 0, 4, 0);
    boxes->setSpacing(8);
    boxes->addStretch(1);
    area->setWidget(inner);
    outer->addWidget(area);

    addResilienceGroup(page);
    addVariantsGroup(page);
}

void addVariantsGroup(QWidget* page) {
    QGroupBox* group = addAdvancedGroup(page, "分组框_种子变体与过滤", QStringLiteral("种子变体与结果过滤"));
    addAdvancedLine(group, ctl::kVariants, QStringLiteral("种子变体"),
                    QStringLiteral("az,digits,questions,frames"));
    addAdvancedLines(group, ctl::kVariantFrames, QStringLiteral("变体模板（一行一个，{}为种子）"),
                     QStringLiteral("{}推荐"), 60);
    addAdvancedLine(group, ctl::kIncludePattern, QStringLiteral("包含规则"),
                    QStringLiteral("只保留匹配的词"));
    addAdvancedLine(group, ctl::kExcludePattern, QStringLiteral("排除规则"), QStringLiteral("去掉匹配的词"));
    addAdvancedLine(group, ctl::kMinChars, QStringLiteral("最少字数"), QStringLiteral("0：不限"));
    addAdvancedLine(group, ctl::kMaxChars, QStringLiteral("最多字数"), QStringLiteral("0：不限"));
}

void addResilienceGroup(QWidget* page) {
    QGroupBox* group = addAdvancedGroup(page, "分组框_重试与代理", QStringLiteral("重试与代理"));
    addAdvancedLine(group, ctl::kRetries, QStringLiteral("重试次数"), QStringLiteral("0：不重试"));
    addAdvancedLine(group, ctl::kCooldown, QStringLiteral("冷却秒数"), QStringLiteral("重试时默认 300"));
    addAdvancedLines(group, ctl::kProxyList, QStringLiteral("代理列表（一行一个，轮流使用）"),
                     QStringLiteral("socks5://user:pass@127.0.0.1:1080\nhttp://127.0.0.1:8080"), 96);
}

QGroupBox* addAdvancedGroup(QWidget* page, std::string_view objectName, const QString& title) {
    QVBoxLayout* boxes = column(page);
    if (!boxes) return nullptr;
    auto* group = new QGroupBox(title);
    group->setObjectName(name(objectName));
    group->setFocusPolicy(Qt::NoFocus);
    auto* rows = new QFormLayout(group);
    rows->setContentsMargins(8, 16, 8, 8);
    rows->setRowWrapPolicy(QFormLayout::WrapLongRows);
    boxes->insertWidget(boxes->count() - 1, group);
    return group;
}

QLineEdit* addAdvancedLine(QGroupBox* group, std::string_view control, const QString& label,
                           const QString& placeholder) {
    auto* box = new QLineEdit(group);
    box->setObjectName(name(control));
    box->setPlaceholderText(placeholder);
    qobject_cast<QFormLayout*>(group->layout())->addRow(label, box);
    return box;
}

QPlainTextEdit* addAdvancedLines(QGroupBox* group, std::string_view control, const QString& label,
                                 const QString& placeholder, int height) {
    auto* box = new QPlainTextEdit(group);
    box->setObjectName(name(control));
    box->setPlaceholderText(placeholder);
    box->setTabChangesFocus(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setFixedHeight(height);
    auto* rows = qobject_cast<QFormLayout*>(group->layout());
    rows->addRow(new QLabel(label, group));
    rows->addRow(box);
    return box;
}

} // namespace zelkor::app
