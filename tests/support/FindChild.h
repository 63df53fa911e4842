#pragma once

#include <QObject>
#include <QString>

/// The child of `parent` named `name` (an object name from the form or the code), of type T.
/// A missing one ends the test program at once, naming the widget and where it was looked for:
/// every later step would only fail less clearly on a null pointer.
template <typename T>
T* Child(const QObject* parent, const QString& name)
{
    T* const child = parent->findChild<T*>(name);
    if (child == nullptr)
        qFatal("no %s named %s under %s", T::staticMetaObject.className(), qPrintable(name),
            qPrintable(parent->objectName()));
    return child;
}

template <typename T>
T* Child(const QObject* parent, const char* name)
{
    return Child<T>(parent, QString::fromLatin1(name));
}
