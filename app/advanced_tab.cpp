#include "app/advanced_tab.h"

#include "engine/run/answer_limits.h"
#include "engine/core/control_names.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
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
    addAnswerLimitsGroup(page);
    addVariantsGroup(page);
    addStoreGroup(page);
    addParallelGroup(page);
}

void addStoreGroup(QWidget* page) {
    QGroupBox* group = addAdvancedGroup(page, "分组框_存储与导出", QStringLiteral("存储与导出"));
    // A store the command line names by its path (sqlite:PATH) is shown and kept as it is.
    auto* store = new ChoiceBox({{QString(), QStringLiteral("默认（标记文件）")},
                                 {QStringLiteral("sqlite"), QStringLiteral("SQLite（中断后可继续）")}},
                                true, group);
    store->setObjectName(name(ctl::kRunStore));
    qobject_cast<QFormLayout*>(group->layout())->addRow(QStringLiteral("运行存储"), store);
    auto* format = new ChoiceBox({{QString(), QStringLiteral("txt（只有关键词，原样）")},
                                  {QStringLiteral("csv"), QStringLiteral("csv（表格，UTF-8）")},
                                  {QStringLiteral("jsonl"), QStringLiteral("jsonl（一行一个JSON）")},
                                  {QStringLiteral("xlsx"), QStringLiteral("xlsx（电子表格）")}},
                                 false, group);
    format->setObjectName(name(ctl::kExportFormat));
    qobject_cast<QFormLayout*>(group->layout())->addRow(QStringLiteral("导出格式"), format);
}

void addAnswerLimitsGroup(QWidget* page) {
    QGroupBox* group = addAdvancedGroup(page, "分组框_应答限制", QStringLiteral("应答限制"));
    addAdvancedLine(group, ctl::kMaxAnswerMib, QStringLiteral("应答上限(MiB)"),
                    QStringLiteral("默认 8，最大 %1").arg(kMaxAnswerMib));
    addAdvancedLine(group, ctl::kDeadline, QStringLiteral("总时限(秒)"),
                    QStringLiteral("默认 60，最大 %1").arg(kMaxDeadlineSeconds));
}

void addParallelGroup(QWidget* page) {
    QGroupBox* group = addAdvancedGroup(page, "分组框_并发查询", QStringLiteral("并发查询"));
    auto* box = new QCheckBox(QStringLiteral("并发查询"), group);
    box->setObjectName(name(ctl::kParallel));
    box->setToolTip(QStringLiteral("多个关键词同时查询，每个来源按自己的速率请求；不再逐条停顿显示，"
                                   "延时改为两个关键词首次请求之间的最短间隔"));
    qobject_cast<QFormLayout*>(group->layout())->addRow(box);
    QLineEdit* rate = addAdvancedLine(group, ctl::kParallelRate, QStringLiteral("每个来源每秒请求"),
                                      QStringLiteral("2（可用小数，如 0.5）"));
    rate->setEnabled(box->isChecked());
    QObject::connect(box, &QCheckBox::toggled, rate, &QLineEdit::setEnabled);
}

VariantChoice::VariantChoice(QPlainTextEdit* frames, QWidget* parent) : ValueWidget(parent), m_frames(frames) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto check = [&](const char* objectName, const QString& caption) {
        auto* box = new QCheckBox(caption, this);
        box->setObjectName(QString::fromUtf8(objectName));
        row->addWidget(box);
        connect(box, &QCheckBox::toggled, this, &VariantChoice::changed);
        return box;
    };
    m_az = check("选择框_变体字母", QStringLiteral("字母a-z"));
    m_digits = check("选择框_变体数字", QStringLiteral("数字0-9"));
    m_questions = check("选择框_变体疑问", QStringLiteral("疑问句"));
    row->addStretch(1);
    if (m_frames) connect(m_frames, &QPlainTextEdit::textChanged, this, &VariantChoice::changed);
    m_last = textValue();
}

QString VariantChoice::textValue() const {
    QStringList words;
    if (m_az->isChecked()) words << QStringLiteral("az");
    if (m_digits->isChecked()) words << QStringLiteral("digits");
    if (m_questions->isChecked()) words << QStringLiteral("questions");
    // A frame is any line with more than blanks on it, as the engine reads the box.
    if (m_frames && !m_frames->toPlainText().trimmed().isEmpty()) words << QStringLiteral("frames");
    return words.join(QLatin1Char(','));
}

void VariantChoice::setTextValue(const QString& list) {
    QStringList words;
    for (const QString& word : list.split(QLatin1Char(',')))
        words << word.trimmed();
    {
        const QSignalBlocker a(m_az), d(m_digits), q(m_questions);
        m_az->setChecked(words.contains(QStringLiteral("az")));
        m_digits->setChecked(words.contains(QStringLiteral("digits")));
        m_questions->setChecked(words.contains(QStringLiteral("questions")));
    }
    changed();
}

QCheckBox* VariantChoice::box(const QString& word) const {
    if (word == QStringLiteral("az")) return m_az;
    if (word == QStringLiteral("digits")) return m_digits;
    if (word == QStringLiteral("questions")) return m_questions;
    return nullptr;
}

void VariantChoice::changed() {
    const QString now = textValue();
    if (now == m_last) return;
    m_last = now;
    emit textValueChanged(now);
}

void addVariantsGroup(QWidget* page) {
    QGroupBox* group = addAdvancedGroup(page, "分组框_种子变体与过滤", QStringLiteral("种子变体与结果过滤"));
    auto* rows = qobject_cast<QFormLayout*>(group->layout());
    auto* frames = new QPlainTextEdit(group);
    auto* choice = new VariantChoice(frames, group);
    choice->setObjectName(name(ctl::kVariants));
    rows->addRow(QStringLiteral("种子变体"), choice);
    frames->setObjectName(name(ctl::kVariantFrames));
    frames->setPlaceholderText(QStringLiteral("{}推荐\n最新{}"));
    frames->setTabChangesFocus(true);
    frames->setLineWrapMode(QPlainTextEdit::NoWrap);
    frames->setFixedHeight(60);
    auto* caption = new QLabel(QStringLiteral("变体模板（一行一个，{}处放种子，没有{}时接在种子后）"), group);
    caption->setWordWrap(true);
    rows->addRow(caption);
    rows->addRow(frames);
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
